#pragma once

#include <QVariantMap>
#include <QWidget>

namespace vemora {

class AppRouter;

// A stand-in page for router and page tests: shows a page's class name and
// the arguments the route table derived for it.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& className, QVariantMap args, AppRouter* router, bool withBackArrow,
                    QWidget* parent = nullptr);

    QString className() const { return m_className; }
    const QVariantMap& args() const { return m_args; }

private:
    QString m_className;
    QVariantMap m_args;
};

} // namespace vemora
