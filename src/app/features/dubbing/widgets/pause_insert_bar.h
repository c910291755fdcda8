#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace vemora {

class TextEditingController;

// The row under the script editor that inserts pauses at the cursor of the
// editor's controller ("不要停", "停0.3秒"), wherever the focus is.
class PauseInsertBar : public QWidget
{
    Q_OBJECT
public:
    explicit PauseInsertBar(TextEditingController* controller, bool showDoneButton = false,
                            QWidget* parent = nullptr);

    void setShowDoneButton(bool show);

signals:
    // "完成并试听": the focus has left the editor.
    void doneAndPlay();
    // A message for the toast host, such as a refused pause.
    void toastRequested(const QString& message);

private:
    void addBreak(double time);

    QPointer<TextEditingController> m_controller;
    QPushButton* m_doneButton = nullptr;
};

} // namespace vemora
