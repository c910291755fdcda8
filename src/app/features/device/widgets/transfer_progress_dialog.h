#pragma once

#include "features/device/providers/transfer_progress_values.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vemora {

class OverlayDialog;

// An 80 x 80 ring: below 1 % it spins without a number; from 1 % on it is
// filled to the percent with round ends and shows the number with "%".
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);
    void setPercent(int percent);
    int percent() const { return m_percent; }
    bool isSpinning() const { return m_percent < 1; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void updateTimer();
    class QTimer* m_timer = nullptr;
    int m_percent = 0;
    int m_angle = 0;
};

// The upload progress dialog: no buttons, the back gesture does not close it;
// it changes only through its three values.
class TransferProgressDialog : public QWidget {
    Q_OBJECT
public:
    explicit TransferProgressDialog(TransferProgressValues* values, QWidget* parent = nullptr);

    // Opens the dialog over `anchor` through the blur dialog; the returned
    // dialog is closed by its owner (finish).
    static QPointer<OverlayDialog> open(QWidget* anchor, TransferProgressValues* values,
                                        std::function<void()> onClosed);

private:
    void render();
    QPointer<TransferProgressValues> m_values;
    ProgressRing* m_ring = nullptr;
    class QLabel* m_fileName = nullptr;
    class QLabel* m_status = nullptr;
};

// `text` cut to at most `lines` lines of `width` pixels, the last ending in an ellipsis when cut.
QString elideToLines(const QString& text, const QFont& font, int width, int lines);

} // namespace vemora
