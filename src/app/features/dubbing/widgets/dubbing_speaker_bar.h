#pragma once

#include "features/speaker/models/speaker.h"
#include "shared/providers/container.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;

namespace vemora {

class CircleImage;
class DubbingNotifier;
class FrameTicker;
class IconTextButton;
class SpeakerNotifier;

// One speaker of the quick strip: avatar, a ring and check when selected, the name.
class SpeakerChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 60;

    SpeakerChip(const Speaker& speaker, bool selected, bool enabled, QWidget* parent = nullptr);
    const Speaker& speaker() const { return m_speaker; }
    bool isSelected() const { return m_selected; }
    bool isChipEnabled() const { return m_enabled; }
    QSize sizeHint() const override { return {kWidth, 64}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Speaker m_speaker;
    bool m_selected;
    bool m_enabled;
    QPointer<CircleImage> m_avatar;
};

// The quick speaker strip under the editor's title: the first category's
// speakers with the current one in front, and a button to the full picker.
class DubbingSpeakerBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 300;

    DubbingSpeakerBar(Container& container, std::function<void(const Speaker&)> onSelect,
                      std::function<void()> onChoose, bool enabled, QWidget* parent = nullptr);

    void setBarEnabled(bool enabled);
    bool isBarEnabled() const { return m_enabled; }
    bool isShowingSkeleton() const;
    QList<SpeakerChip*> chips() const;
    IconTextButton* chooseButton() const { return m_choose; }
    QScrollArea* scrollArea() const { return m_area; }
    // Where the strip scrolls to (or has scrolled to) for a speaker.
    int targetOffset() const { return m_targetOffset; }

    // Centres the speaker's chip when the list allows it, in 300 ms with an ease-out.
    void scrollToSpeaker(qint64 id, const QList<Speaker>& list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QCoro::Task<> ensureCategoriesLoaded();
    QCoro::Task<> ensureFirstCategorySpeakersLoaded();
    void rebuild();
    void placeChipsInTabOrder();
    void onSpeakerTap(const Speaker& speaker);
    void onDubbingChanged();
    void placeFade();

    Container& m_container;
    std::function<void(const Speaker&)> m_onSelect;
    std::function<void()> m_onChoose;
    bool m_enabled;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::shared_ptr<SpeakerNotifier> m_speakers;
    std::shared_ptr<FrameTicker> m_ticker;
    QScrollArea* m_area = nullptr;
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    QWidget* m_skeleton = nullptr;
    QWidget* m_fade = nullptr;
    IconTextButton* m_choose = nullptr;
    QVariantAnimation* m_scroll = nullptr;
    QList<Speaker> m_shownList;
    std::optional<qint64> m_shownSelected;
    bool m_shownEnabled = true;
    bool m_built = false;
    std::optional<qint64> m_currentId;
    int m_targetOffset = 0;
};

} // namespace vemora
