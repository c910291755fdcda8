#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace vemora {

class BlurDialog;
class DialogCompletion;

// The handle of one open upload progress dialog: sets its progress and
// closes exactly that dialog, whatever else is open by then.
class UploadProgressController : public QObject {
    Q_OBJECT
public:
    explicit UploadProgressController(QObject* parent = nullptr) : QObject(parent) {}

    double progress() const { return m_progress; }
    bool isClosed() const { return m_closed; }
    // Unless closed: the progress, clamped into 0..1.
    void updateProgress(double value);
    // Closes its own dialog once; later calls do nothing.
    void close();

signals:
    void progressChanged(double progress);

private:
    friend class UploadProgressDialog;
    void attach(BlurDialog* dialog, std::shared_ptr<DialogCompletion> completion);

    double m_progress = 0.0;
    bool m_closed = false;
    QPointer<BlurDialog> m_dialog;
    std::shared_ptr<DialogCompletion> m_completion;
};

// A ring with the percentage in it and a message under it, shown in a blur
// dialog that neither a tap nor a back request closes.
class UploadProgressDialog : public QWidget {
    Q_OBJECT
public:
    UploadProgressDialog(std::shared_ptr<UploadProgressController> controller, const QString& message,
                         QWidget* parent = nullptr);

    // Opens the dialog over the page `anchor` is on and returns its handle at once.
    static std::shared_ptr<UploadProgressController> show(QWidget* anchor,
                                                          const QString& message = QStringLiteral("正在上传，请稍候"));

    const std::shared_ptr<UploadProgressController>& controller() const { return m_controller; }

    // "40%": the progress x 100, truncated.
    static QString percentText(double progress);

private:
    std::shared_ptr<UploadProgressController> m_controller;
};

} // namespace vemora
