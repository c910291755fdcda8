#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace vemora {

class TextEditingController;

// The code's digits in boxes side by side. A hidden field takes the typing;
// every change of the controller repaints the boxes and, when the code is
// complete, reports it (possibly more than once).
class CaptchaInputWidget : public QWidget {
    Q_OBJECT
public:
    CaptchaInputWidget(TextEditingController* controller, int length, std::function<void(QString)> onCompleted,
                       QWidget* parent = nullptr);

    void setInputEnabled(bool enabled);
    bool isInputEnabled() const { return m_enabled; }
    int length() const { return m_length; }
    QLineEdit* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onControllerChanged();
    QRect boxRect(int index) const;

    QPointer<TextEditingController> m_controller;
    int m_length;
    std::function<void(QString)> m_onCompleted;
    QLineEdit* m_field = nullptr;
    bool m_enabled = true;
    bool m_syncing = false;
    bool m_focusedOnce = false;
};

} // namespace vemora
