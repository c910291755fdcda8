#pragma once

#include <QPushButton>

namespace vemora {

class Spinner;

// The full-width main button of the sign-in pages; while busy it is disabled
// and shows a small progress ring before its text, both in a colour that
// reads on its faded fill.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString& text, QWidget* parent = nullptr);
    void setBusy(bool busy, const QString& text);
    bool isBusy() const { return m_busy; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeSpinner();
    void followTextColour();
    Spinner* m_spinner = nullptr;
    bool m_busy = false;
};

} // namespace vemora
