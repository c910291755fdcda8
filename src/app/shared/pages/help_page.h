#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace vemora {

class AppRouter;
class Container;
class UrlWebViewContent;

enum class HelpTutorialTab { vemora, lumbix };

// The tutorials: one tab for the application, one for the voice box, each a
// web page whose address comes from the server settings. One web view serves
// both tabs.
class HelpPage : public QWidget {
    Q_OBJECT
public:
    HelpPage(Container& container, AppRouter& router, HelpTutorialTab initialTab, QWidget* parent = nullptr);

    HelpTutorialTab selectedTab() const { return m_selectedTab; }
    void selectTab(HelpTutorialTab tab);
    // The address the selected tab shows.
    QString currentUrl() const;
    UrlWebViewContent* webContent() const { return m_web; }

private:
    void refresh();
    Container& m_container;
    HelpTutorialTab m_selectedTab;
    QPushButton* m_vemoraTab;
    QPushButton* m_lumbixTab;
    UrlWebViewContent* m_web;
};

} // namespace vemora
