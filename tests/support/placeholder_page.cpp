/*
 * The constructor builds the whole page: an app bar, then the class name and one line per
 * argument, centred between two stretches. The two labels have fixed object names, so a test can
 * find them and read their text, while the page itself takes the class name as its object name.
 */
#include "placeholder_page.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace vemora {

namespace {
QString describe(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    // Has to come before the general conversion: Qt also offers one from a string list to a
    // string, but it gives text only for a list of one. Here "a" and "b" become "[a, b]".
    if (value.typeId() == QMetaType::QStringList)
        return QLatin1Char('[') + value.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    if (value.canConvert<QString>())
        return value.toString();
    // A value with no text form, such as a custom type, shows its type name instead of an empty
    // line.
    return QString::fromLatin1(value.typeName());
}
} // namespace

PlaceholderPage::PlaceholderPage(const QString& className, QVariantMap args, AppRouter* router, bool withBackArrow,
                                 QWidget* parent)
    : QWidget(parent), m_className(className), m_args(std::move(args))
{
    setObjectName(className);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Turns null if the router is destroyed before the page, and the back arrow then does nothing.
    QPointer<AppRouter> guard(router);
    // Stays empty without a back arrow, and the app bar is handed the empty function.
    std::function<void()> back;
    if (withBackArrow)
        back = [guard, this] {
            if (guard)
                guard->remove(this);
        };
    layout->addWidget(new AppBar(className, back));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 24, 24, 24);
    auto* name = new QLabel(className);
    name->setObjectName(QStringLiteral("placeholderClassName"));
    QFont font = name->font();
    font.setPixelSize(20);
    name->setFont(font);
    name->setAlignment(Qt::AlignCenter);
    body->addStretch();
    body->addWidget(name);
    QStringList lines;
    // QVariantMap iterates in key order, so the text does not depend on the order of insertion: b
    // = 1 and a = 2 give "a: 2", then "b: 1".
    for (auto it = m_args.cbegin(); it != m_args.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + describe(it.value());
    auto* argsLabel = new QLabel(lines.join(QLatin1Char('\n')));
    argsLabel->setObjectName(QStringLiteral("placeholderArgs"));
    argsLabel->setAlignment(Qt::AlignCenter);
    argsLabel->setWordWrap(true);
    argsLabel->setProperty("textRole", QStringLiteral("subdued"));
    body->addWidget(argsLabel);
    body->addStretch();
    layout->addLayout(body, 1);
}

} // namespace vemora
