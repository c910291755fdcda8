#pragma once

#include <QWidget>

#include <functional>

namespace vemora {

class IconTextButton;

// The editor's title bar: back, the title "配音制作" and the way to the tutorial.
class DubbingAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    DubbingAppBar(std::function<void()> onBack, std::function<void()> onHelp, QWidget* parent = nullptr);
    IconTextButton* backButton() const { return m_back; }
    IconTextButton* helpButton() const { return m_help; }

private:
    IconTextButton* m_back = nullptr;
    IconTextButton* m_help = nullptr;
};

} // namespace vemora
