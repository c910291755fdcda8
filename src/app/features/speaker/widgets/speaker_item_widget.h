#pragma once

#include "features/speaker/models/speaker.h"
#include "shared/widgets/skeleton.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace vemora {

class MusicPlayer;

// A tag colour text as AARRGGBB: "#" and "0x" dropped, six digits made opaque,
// eight digits read as RRGGBBAA; none for an empty or non-hexadecimal text.
std::optional<QColor> parseColor(const QString& text);

// One tag: its name in its colour on a pill of the same colour at 16 %.
class SpeakerTagChip : public QWidget {
    Q_OBJECT
public:
    explicit SpeakerTagChip(const SpeakerTag& tag, QWidget* parent = nullptr);
    // The tag's colour, or the theme's secondary text colour when it has none.
    QColor color() const;
    QString text() const { return m_tag.name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SpeakerTag m_tag;
};

// One speaker of the picker: avatar, name with tags, description, sample
// button. The whole row is tappable.
class SpeakerItemWidget : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kAvatar = 46;
    static constexpr int kSampleSlot = 42;

    // `player` plays the sample (no button without one or without a sample).
    explicit SpeakerItemWidget(const Speaker& speaker, std::shared_ptr<MusicPlayer> player = {},
                               QWidget* parent = nullptr);
    const Speaker& speaker() const { return m_speaker; }
    // The sample's slot (a play button when the speaker has a sample).
    QWidget* sampleSlot() const { return m_sampleSlot; }
    QList<SpeakerTagChip*> tagChips() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Speaker m_speaker;
    QWidget* m_sampleSlot = nullptr;
};

// Placeholder rows in the shape of a speaker row, while a category's first page loads.
class SpeakerSkeletonList : public SkeletonView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 72;
    explicit SpeakerSkeletonList(int count = 10, QWidget* parent = nullptr);
    int count() const { return m_count; }
    // The speaker whose shape the rows have.
    static Speaker placeholderSpeaker();
    QSize sizeHint() const override { return {320, m_count * kRowHeight}; }

protected:
    QPainterPath bones() const override;

private:
    int m_count;
};

} // namespace vemora
