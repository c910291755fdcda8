#pragma once

#include <QAbstractButton>
#include <QColor>

namespace vemora {

// A painted button of an SVG icon and a short text, beside or above each
// other. Its colour is a theme role read while painting; a disabled button is
// drawn in the neutral outline colour (or faded) and ignores taps.
class IconTextButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Layout { horizontal, vertical };
    enum class Tone { accent, text, onPrimary };

    IconTextButton(const QString& iconPath, const QString& text, Layout layout, int iconSize,
                   QWidget* parent = nullptr);

    void setIconPath(const QString& path);
    QString iconPath() const { return m_iconPath; }
    void setTone(Tone tone);
    // Disabled look: faded to 0.45 instead of the outline colour.
    void setFadeWhenDisabled(bool fade);
    // A spinning indicator in place of the icon (taps are ignored meanwhile).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    QString m_iconPath;
    Layout m_layout;
    int m_iconSize;
    Tone m_tone = Tone::accent;
    bool m_fade = false;
    bool m_busy = false;
    int m_spinTimer = 0;
    int m_angle = 0;
};

} // namespace vemora
