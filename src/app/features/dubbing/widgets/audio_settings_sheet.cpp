/*
 * Shows the current mix parameters as sliders and switches and writes each user change back to the
 * dubbing notifier. Data runs in a circle: a moved control goes through write() or updateSpeed()
 * into the notifier, whose stateChanged signal calls rebuild(), which sets the controls from the
 * state again. While m_syncing is set, the change handlers ignore the controls, so the circle ends
 * there. Values are written at every step, but the completion callback waits for the end of a drag
 * or hold, which the slider signals and eventFilter() work out together through m_heldOn and
 * m_changedWhileHeld.
 */
#include "features/dubbing/widgets/audio_settings_sheet.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vemora {

namespace {

// Rounds instead of cutting off, since a product a hair below a whole number would otherwise land
// one too low. With scale 1000, 0.85 becomes 850.
int toScale(double value, int scale) { return static_cast<int>(std::lround(value * scale)); }

QLabel* subdued(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textRole", QStringLiteral("subdued"));
    return label;
}

} // namespace

// Two decimals are enough to tell the 50-thousandth steps apart: 1050 gives "1.05x".
QString AudioSettingsSheet::speedText(int value) { return QString::number(value / 1000.0, 'f', 2) + QLatin1Char('x'); }

// Thousandths shown as a whole percentage without a sign: 754 gives "75".
QString AudioSettingsSheet::volumeText(int value)
{
    return QString::number(std::lround(value / 1000.0 * 100));
}

// Milliseconds shown as whole seconds: 12000 gives "12s", and a stored 1400 gives "1s".
QString AudioSettingsSheet::gapText(int value)
{
    return QString::number(std::lround(value / 1000.0)) + QLatin1Char('s');
}

AudioSettingsSheet::AudioSettingsSheet(Container& container, std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), m_container(container), m_dubbing(container.read(dubbingProvider)),
      m_onComplete(std::move(onComplete))
{
    setObjectName(QStringLiteral("AudioSettingsSheet"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 24);
    auto* title = new QLabel(QStringLiteral("音频设置"));
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    // Holds every row below the title, so that rebuild() can hide all controls with one call when
    // there are no parameters to show.
    m_body = new QWidget;
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(10);
    outer->addWidget(m_body);

    m_speed = addSliderRow(layout, QStringLiteral("语速调节"), QStringLiteral("speedSlider"), kSpeedMin, kSpeedMax,
                           kSpeedStep, QStringLiteral("0.8x"), QStringLiteral("1.2x"), &m_speedValue, nullptr);
    // A step of 10 thousandths moves the shown volume by one.
    m_voiceVolume = addSliderRow(layout, QStringLiteral("人声音量"), QStringLiteral("voiceVolumeSlider"), 0,
                                 kVolumeMax, 10, QStringLiteral("0"), QStringLiteral("100"), &m_voiceValue, nullptr);
    m_bgmVolume = addSliderRow(layout, QStringLiteral("配乐音量"), QStringLiteral("bgmVolumeSlider"), 0, kVolumeMax,
                               10, QStringLiteral("0"), QStringLiteral("100"), &m_bgmValue, nullptr);
    m_gap = addSliderRow(layout, QStringLiteral("人声间隔"), QStringLiteral("gapSlider"), 0, kGapMax, kGapStep,
                         QStringLiteral("0s"), QStringLiteral("30s"), &m_gapValue, &m_gapRow);
    // With the loop off the gap row hides but keeps its place: the sheet keeps
    // its height, and the sliders above it stay under the pointer.
    QSizePolicy keepPlace = m_gapRow->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_gapRow->setSizePolicy(keepPlace);
    m_loop = addSwitchRow(layout, QStringLiteral("文本循环至配乐结束"), QStringLiteral("loopSwitch"));
    m_ducking = addSwitchRow(layout, QStringLiteral("人声播放时配乐音量减小"), QStringLiteral("duckingSwitch"));

    // Speed has its own notifier call instead of going through write(). The value is put on the
    // 0.05 grid as a double: 1050 gives 1.05 * 20 = 21, and 21 / 20 = 1.05.
    wireSlider(m_speed, m_speedValue, kSpeedStep, &AudioSettingsSheet::speedText, [this](int v) {
        const double speed = std::round(v / 1000.0 * 20.0) / 20.0;
        m_dubbing->updateSpeed(speed);
    });
    // Snap 0 leaves the volumes free to take any thousandth during a drag.
    wireSlider(m_voiceVolume, m_voiceValue, 0, &AudioSettingsSheet::volumeText,
               [this](int v) { write([v](MixParams& p) { p.voiceVolume = v / 1000.0; }); });
    wireSlider(m_bgmVolume, m_bgmValue, 0, &AudioSettingsSheet::volumeText,
               [this](int v) { write([v](MixParams& p) { p.bgmVolume = v / 1000.0; }); });
    wireSlider(m_gap, m_gapValue, kGapStep, &AudioSettingsSheet::gapText,
               [this](int v) { write([v](MixParams& p) { p.voiceGapMs = v; }); });
    // rebuild() also flips this switch through setChecked(); without the guard, a mere refresh
    // would write the state back and report a completed change.
    connect(m_loop, &QCheckBox::toggled, this, [this](bool on) {
        if (m_syncing)
            return;
        write([on](MixParams& p) { p.voiceLoopMode = on; });
        complete();
    });
    connect(m_ducking, &QCheckBox::toggled, this, [this](bool on) {
        if (m_syncing)
            return;
        write([on](MixParams& p) { p.bgmVolumeDown = on; });
        complete();
    });

    // The signal only tells of later changes, so the first fill needs a call of its own.
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, &AudioSettingsSheet::rebuild);
    rebuild();
}

// Builds the title, value and end labels around a slider and returns the slider. `valueLabel` must
// point to a variable, which receives the label; `rowOut` may be null when the caller has no use
// for the row. The widgets start without a parent and get one as the layouts are joined to the
// body.
QSlider* AudioSettingsSheet::addSliderRow(QVBoxLayout* layout, const QString& title, const QString& objectName,
                                          int min, int max, int step, const QString& left, const QString& right,
                                          QLabel** valueLabel, QWidget** rowOut)
{
    auto* row = new QWidget;
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(title));
    head->addStretch();
    *valueLabel = new QLabel;
    (*valueLabel)->setObjectName(objectName + QStringLiteral("Value"));
    (*valueLabel)->setProperty("textRole", QStringLiteral("subdued"));
    // Shown only while the slider is being moved; the row keeps its height.
    QSizePolicy keepPlace = (*valueLabel)->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    (*valueLabel)->setSizePolicy(keepPlace);
    (*valueLabel)->hide();
    head->addWidget(*valueLabel);
    v->addLayout(head);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(objectName);
    slider->setRange(min, max);
    // Page Up and Page Down move exactly as far as an arrow key.
    slider->setSingleStep(step);
    slider->setPageStep(step);
    slider->setAccessibleName(title);
    slider->setFocusPolicy(Qt::StrongFocus);
    v->addWidget(slider);
    auto* ends = new QHBoxLayout;
    ends->addWidget(subdued(left));
    ends->addStretch();
    ends->addWidget(subdued(right));
    v->addLayout(ends);
    layout->addWidget(row);
    if (rowOut)
        *rowOut = row;
    return slider;
}

QCheckBox* AudioSettingsSheet::addSwitchRow(QVBoxLayout* layout, const QString& title, const QString& objectName)
{
    auto* box = new QCheckBox(title);
    box->setObjectName(objectName);
    box->setLayoutDirection(Qt::RightToLeft); // the switch at the right end of its row
    box->setProperty("switch", true);
    box->setAccessibleName(title);
    layout->addWidget(box);
    return box;
}

// Connects a slider to its label and its setter. A `snap` above 0 gives the grid, counted from the
// slider's minimum; 0 takes values as they come. Each accepted value reaches `onChange` at once,
// and complete() follows when the movement is over.
void AudioSettingsSheet::wireSlider(QSlider* slider, QLabel* valueLabel, int snap, std::function<QString(int)> text,
                                    std::function<void(int)> onChange)
{
    connect(slider, &QSlider::valueChanged, this, [this, slider, valueLabel, snap, text, onChange](int value) {
        if (m_syncing)
            return;
        // With minimum 800 and snap 50, a value of 1012 is 4.24 steps up, rounds to 4 and becomes
        // 1000. Moving the handle there emits valueChanged again, inside this call; m_syncing
        // makes that inner call return, so the value is reported once.
        if (snap > 0) {
            const int snapped = slider->minimum()
                                + static_cast<int>(std::lround(double(value - slider->minimum()) / snap)) * snap;
            if (snapped != value) {
                m_syncing = true;
                slider->setValue(snapped);
                m_syncing = false;
                value = snapped;
            }
        }
        valueLabel->setText(text(value));
        onChange(value);
        // A drag completes on its release, a held groove press or key when let go; any other step
        // (a wheel notch, an assistive action) is complete at once.
        if (slider->isSliderDown())
            return;
        if (m_heldOn == slider) {
            m_changedWhileHeld = true;
            return;
        }
        complete();
    });
    connect(slider, &QSlider::sliderPressed, valueLabel,
            [this, slider, valueLabel] { showValueWhileMoved(slider, valueLabel); });
    // The event filter sees the mouse release before the slider does and leaves completing to this
    // handler while the slider is still down, so a drag completes once.
    connect(slider, &QSlider::sliderReleased, this, [this, slider, valueLabel] {
        m_changedWhileHeld = false;
        showValueWhileMoved(slider, valueLabel);
        complete();
    });
    // Lets eventFilter() find the label that belongs to the slider it is watching.
    m_valueLabels.insert(slider, valueLabel);
    slider->installEventFilter(this);
}

// Works the visibility out afresh from the current state, so callers must update m_heldOn and
// m_keyboardOn before they call it.
void AudioSettingsSheet::showValueWhileMoved(QSlider* slider, QLabel* valueLabel)
{
    // Moved: dragged with the mouse (or a press held on its groove), or
    // stepped from the keyboard since it took the focus.
    valueLabel->setVisible(slider->isSliderDown() || m_heldOn == slider || m_keyboardOn == slider);
}

// Tracks holds on the sliders. It runs before the slider handles the event, so m_heldOn is already
// set when a press or key changes the value. The event is then passed on, and the slider still
// acts on it. The casts rely on the filter being installed on sliders only.
bool AudioSettingsSheet::eventFilter(QObject* watched, QEvent* event)
{
    auto updateValue = [this, watched] {
        auto* slider = static_cast<QSlider*>(watched);
        if (QLabel* label = m_valueLabels.value(slider))
            showValueWhileMoved(slider, label);
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
        // A key keeps the value in view while the slider keeps the focus; the
        // mouse shows it for its drag alone.
        m_keyboardOn = event->type() == QEvent::KeyPress ? watched : nullptr;
        // Repeats of a held key belong to the hold that is already running: an arrow key that
        // steps five times writes five values but completes once.
        if (event->type() == QEvent::MouseButtonPress || !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            m_heldOn = watched;
            m_changedWhileHeld = false;
        }
        updateValue();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
    case QEvent::FocusOut:
    case QEvent::Hide:
        // Auto-repeat can send releases too; taking one as real would end the hold while the key
        // is still down.
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->isAutoRepeat())
            break;
        // Once focus is lost or the slider is hidden, the real release may never come here, so
        // both also end the hold below.
        if ((event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) && m_keyboardOn == watched)
            m_keyboardOn = nullptr;
        // The hold is cleared before complete() runs, so the callback finds it already over.
        if (m_heldOn == watched) {
            const bool changed = m_changedWhileHeld;
            m_heldOn = nullptr;
            m_changedWhileHeld = false;
            // A drag's own release completes it.
            if (changed && !static_cast<QSlider*>(watched)->isSliderDown())
                complete();
        }
        updateValue();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Points into the notifier's state, so the result must not be kept across a state change. An error
// state still shows the parameters from before the error; any state without parameters gives null.
const MixParams* AudioSettingsSheet::shownParams() const
{
    const DubbingState& state = m_dubbing->state();
    if (const auto* editing = editingOf(state))
        return &editing->mixParams;
    if (const auto* error = std::get_if<DubbingStateError>(&state))
        return &error->previousState.mixParams;
    return nullptr;
}

// Changes one field by sending a whole parameter set: the shown one is copied, `change` edits the
// copy, and the rest stays as it was. Does nothing when no parameters are shown.
void AudioSettingsSheet::write(const std::function<void(MixParams&)>& change)
{
    const MixParams* shown = shownParams();
    if (!shown)
        return;
    // A copy, because `shown` refers to the very state that the update is about to change.
    MixParams next = *shown;
    change(next);
    m_dubbing->updateMixParams(next);
}

void AudioSettingsSheet::complete()
{
    if (m_onComplete)
        m_onComplete();
}

// Brings all controls in line with the state, without reporting anything as a user change.
// Snapping is skipped too: a stored speed of 1.03 shows at 1030 until the slider is moved.
void AudioSettingsSheet::rebuild()
{
    const MixParams* params = shownParams();
    m_body->setVisible(params != nullptr);
    if (!params)
        return;
    m_syncing = true;
    // Values outside a slider's range show at its end and change only when moved.
    auto sync = [](QSlider* slider, int value) {
        // A slider being dragged keeps its place, so that a refresh can't pull the handle from
        // under the pointer. Otherwise a speed of 1.5 becomes 1500 and shows at 1200.
        if (!slider->isSliderDown())
            slider->setValue(std::clamp(value, slider->minimum(), slider->maximum()));
    };
    sync(m_speed, toScale(params->voiceSpeed, 1000));
    sync(m_voiceVolume, toScale(params->voiceVolume, kVolumeMax));
    sync(m_bgmVolume, toScale(params->bgmVolume, kVolumeMax));
    sync(m_gap, params->voiceGapMs);
    // The texts are made from the slider positions, not the parameters, so each label agrees with
    // its handle even after clamping.
    m_speedValue->setText(speedText(m_speed->value()));
    m_voiceValue->setText(volumeText(m_voiceVolume->value()));
    m_bgmValue->setText(volumeText(m_bgmVolume->value()));
    m_gapValue->setText(gapText(m_gap->value()));
    m_loop->setChecked(params->voiceLoopMode);
    m_ducking->setChecked(params->bgmVolumeDown);
    m_gapRow->setVisible(params->voiceLoopMode);
    m_syncing = false;
}

// The sheet keeps a reference to `container`, which must therefore outlive it.
QCoro::Task<> AudioSettingsSheet::showSheet(QWidget* anchor, Container& container, std::function<void()> onComplete)
{
    Container* c = &container;
    std::function<QWidget*(BottomSheet*)> builder = [c, onComplete](BottomSheet*) -> QWidget* {
        return new AudioSettingsSheet(*c, onComplete);
    };
    co_await showBottomSheet(anchor, builder);
}

} // namespace vemora
