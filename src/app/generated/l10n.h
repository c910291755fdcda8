#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace vemora {

// The application's generated localisations (English and Chinese sets).
class S {
public:
    // en_US and zh_CN: language and country must both match.
    static bool isSupported(const QLocale& locale);
    // The language alone when the locale has no country, else e.g. "zh_CN".
    static QString getLang(const QLocale& locale);
    // Loads the set for `locale` and makes it the current one.
    static const S& load(const QLocale& locale);
    static const S& current();

    Qt::LayoutDirection textDirection() const { return Qt::LeftToRight; }
    QString lookup() const { return QStringLiteral("lookup"); }
    QString search() const { return m_chinese ? QStringLiteral("搜索") : QStringLiteral("search"); }
    bool isChinese() const { return m_chinese; }

private:
    explicit S(bool chinese) : m_chinese(chinese) {}
    bool m_chinese = false;
};

// Texts of pull-to-refresh and load-more lists, chosen by the language code.
struct MyRefreshLocalizations {
    QString canLoadingText, canRefreshText, canTwoLevelText, idleLoadingText, idleRefreshText, loadFailedText,
        loadingText, noMoreText, refreshCompleteText, refreshFailedText, refreshingText;

    static MyRefreshLocalizations forLocale(const QLocale& locale);
};

// Chinese labels of the text-selection menu of text fields, for any locale
// whose language is Chinese (the other labels keep the platform's own).
class ChineseCupertinoLocalizations : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // The label for a menu source text such as "&Copy"; empty when not translated here.
    static QString labelFor(const QString& sourceText);
};

} // namespace vemora
