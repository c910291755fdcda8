#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace vemora {

class Container;
class AppRouter;
class ToastHost;
struct ThemeData;

// The root view inside the host's window: the router's page area, the toast
// host over it, the theme and the localisations.
class Vemora : public QWidget {
    Q_OBJECT
public:
    // Builds the page area from the router and starts it on the splash.
    explicit Vemora(Container& container, QWidget* parent = nullptr);

    Container& container() const { return m_container; }

    // Shows `page` as the whole content (the view takes ownership).
    void setContent(QWidget* page);
    QWidget* content() const { return m_content; }

    // Whether the platform prefers a dark look (read once, before our palette).
    static bool platformIsDark();
    // Applies the theme that the theme mode and the platform's brightness choose.
    void applyTheme();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Container& m_container;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_content = nullptr;
    ToastHost* m_toastHost = nullptr;
    bool m_themeApplied = false;
};

} // namespace vemora
