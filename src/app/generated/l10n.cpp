/*
 * Chooses between English and Chinese interface texts. S keeps one current set for the whole
 * process, which load() switches and current() reads. The refresh-list texts and the edit-menu
 * translator are independent of that set: the first takes a locale on each call, and the second
 * translates menu entries once installed in Qt.
 */
#include "generated/l10n.h"

namespace vemora {

namespace {
// Returns a reference to the static pointer, so load() can assign through it.
const S*& currentSet()
{
    static const S* set = nullptr;
    return set;
}
} // namespace

bool S::isSupported(const QLocale& locale)
{
    return (locale.language() == QLocale::English && locale.territory() == QLocale::UnitedStates)
        || (locale.language() == QLocale::Chinese && locale.territory() == QLocale::China);
}

QString S::getLang(const QLocale& locale)
{
    if (locale.territory() == QLocale::AnyTerritory)
        return QLocale::languageToCode(locale.language());
    return locale.name();
}

const S& S::load(const QLocale& locale)
{
    // Both sets are static, so references returned earlier stay valid after a switch to the other
    // language.
    static const S english(false);
    static const S chinese(true);
    const QString tag = getLang(locale);
    // Only "zh" and "zh_CN" select Chinese; "zh_TW" gets English here, though forLocale() below
    // gives it Chinese.
    const S* set = (tag == QLatin1String("zh") || tag == QLatin1String("zh_CN")) ? &chinese : &english;
    currentSet() = set;
    return *set;
}

const S& S::current()
{
    // Before any load() call, this loads and stores zh_CN as the current set.
    if (!currentSet())
        return load(QLocale(QLocale::Chinese, QLocale::China));
    return *currentSet();
}

MyRefreshLocalizations MyRefreshLocalizations::forLocale(const QLocale& locale)
{
    if (locale.language() == QLocale::Chinese) {
        // The values are matched to the struct's fields by position, so their order must follow
        // the declaration.
        return {QStringLiteral("松手开始加载数据"), QStringLiteral("松开开始刷新数据"), QStringLiteral("释放手势,进入二楼"),
                QStringLiteral("上拉加载"), QStringLiteral("下拉刷新"), QStringLiteral("加载失败"),
                QStringLiteral("加载中…"), QStringLiteral("没有更多数据了..."), QStringLiteral("刷新成功"),
                QStringLiteral("刷新失败"), QStringLiteral("刷新中…")};
    }
    return {QStringLiteral("Release to load more"), QStringLiteral("Release to refresh"),
            QStringLiteral("Release to enter secondfloor"), QStringLiteral("Pull up Load more"),
            QStringLiteral("Pull down Refresh"), QStringLiteral("Load Failed"), QStringLiteral("Loading…"),
            QStringLiteral("No more data"), QStringLiteral("Refresh completed"), QStringLiteral("Refresh failed"),
            QStringLiteral("Refreshing…")};
}

QString ChineseCupertinoLocalizations::labelFor(const QString& sourceText)
{
    QString plain = sourceText;
    // Removes the mnemonic mark and the shortcut before comparing: "&Copy\tCtrl+C" becomes "Copy".
    plain.remove(QLatin1Char('&'));
    const int tab = plain.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        plain.truncate(tab);
    if (plain == QLatin1String("Cut"))
        return QStringLiteral("剪切");
    if (plain == QLatin1String("Copy"))
        return QStringLiteral("复制");
    if (plain == QLatin1String("Paste"))
        return QStringLiteral("粘贴");
    if (plain == QLatin1String("Select All"))
        return QStringLiteral("全选");
    if (plain == QLatin1String("Look Up") || plain == QLatin1String("Lookup"))
        return QStringLiteral("查找");
    if (plain == QLatin1String("Share"))
        return QStringLiteral("分享");
    return {};
}

QString ChineseCupertinoLocalizations::translate(const char* context, const char* sourceText, const char*, int) const
{
    const QString ctx = QString::fromLatin1(context);
    // Limits the translation to Qt's own text-field menus, so the same words elsewhere are left
    // alone.
    if (ctx != QLatin1String("QLineEdit") && ctx != QLatin1String("QWidgetTextControl"))
        return {};
    const QString label = labelFor(QString::fromUtf8(sourceText));
    // A null result lets Qt fall back to another translator or the source text.
    if (label.isEmpty())
        return {};
    // Keep the shortcut text the menu shows after a tab.
    const QString source = QString::fromUtf8(sourceText);
    const int tab = source.indexOf(QLatin1Char('\t'));
    // "Cu&t\tCtrl+X" becomes "剪切\tCtrl+X"; the mnemonic is not carried over.
    return tab >= 0 ? label + source.mid(tab) : label;
}

} // namespace vemora
