#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace vemora {

class DubbingNotifier;
struct MixParams;

// The mix settings of the current dubbing: speed, both volumes, the voice
// loop with its gap and the music ducking. Every change goes into the editing
// state at once; a completed change (a slider released, a keyboard or wheel
// step, a switch flipped) calls `onComplete`.
class AudioSettingsSheet : public QWidget {
    Q_OBJECT
public:
    // Integer slider scales: speed in thousandths, volumes in thousandths, the gap in milliseconds.
    static constexpr int kSpeedMin = 800;
    static constexpr int kSpeedMax = 1200;
    static constexpr int kSpeedStep = 50;
    static constexpr int kVolumeMax = 1000;
    static constexpr int kGapMax = 30000;
    static constexpr int kGapStep = 1000;

    AudioSettingsSheet(Container& container, std::function<void()> onComplete, QWidget* parent = nullptr);

    // Opens the sheet over `anchor`'s page; completes when it has closed.
    static QCoro::Task<> showSheet(QWidget* anchor, Container& container, std::function<void()> onComplete);

    // The value texts of the sliders.
    static QString speedText(int value);
    static QString volumeText(int value);
    static QString gapText(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    const MixParams* shownParams() const;
    void write(const std::function<void(MixParams&)>& change);
    void complete();
    QSlider* addSliderRow(QVBoxLayout* layout, const QString& title, const QString& objectName, int min,
                          int max, int step, const QString& left, const QString& right, QLabel** valueLabel,
                          QWidget** row);
    QCheckBox* addSwitchRow(QVBoxLayout* layout, const QString& title, const QString& objectName);
    void wireSlider(QSlider* slider, QLabel* valueLabel, int snap, std::function<QString(int)> text,
                    std::function<void(int)> onChange);
    // A slider's value text shows only while the slider is being moved.
    void showValueWhileMoved(QSlider* slider, QLabel* valueLabel);

    Container& m_container;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::function<void()> m_onComplete;
    QWidget* m_body = nullptr;
    QSlider* m_speed = nullptr;
    QSlider* m_voiceVolume = nullptr;
    QSlider* m_bgmVolume = nullptr;
    QSlider* m_gap = nullptr;
    QWidget* m_gapRow = nullptr;
    QLabel* m_speedValue = nullptr;
    QLabel* m_voiceValue = nullptr;
    QLabel* m_bgmValue = nullptr;
    QLabel* m_gapValue = nullptr;
    QCheckBox* m_loop = nullptr;
    QCheckBox* m_ducking = nullptr;
    bool m_syncing = false;
    // A mouse button or key held on a slider: its steps make one change, complete when it is let go.
    QObject* m_heldOn = nullptr;
    bool m_changedWhileHeld = false;
    // The slider last stepped from the keyboard (its value shows while it keeps the focus).
    QObject* m_keyboardOn = nullptr;
    QHash<QSlider*, QLabel*> m_valueLabels;
};

} // namespace vemora
