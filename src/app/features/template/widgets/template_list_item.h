#pragma once

#include "features/speaker/models/speaker.h"
#include "features/template/models/template_models.h"

#include <QAbstractButton>
#include <QList>
#include <QPair>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;

namespace vemora {

class Container;
class MusicPlayButton;

// The ranges (start, length) of every occurrence of `keyword` in `text`,
// exact and case-sensitive, left to right, without overlaps.
QList<QPair<int, int>> keywordRanges(const QString& text, const QString& keyword);

// One text with every occurrence of a keyword in the theme's primary colour,
// laid out as plain text (never mark-up) with a line limit: cut with an
// ellipsis when a limit is set. A button: a tap (or Space) emits clicked().
class KeyText : public QAbstractButton {
    Q_OBJECT
public:
    explicit KeyText(QWidget* parent = nullptr);

    void setContent(const QString& text, const QString& keyword, int maxLines);
    const QString& keyword() const { return m_keyword; }
    int maxLines() const { return m_maxLines; } // 0: unlimited
    // Drawn in the theme's subdued text colour instead of the palette's.
    void setSubdued(bool on)
    {
        m_subdued = on;
        update();
    }
    // What is drawn at `width`: the text, or its cut form ending in "…".
    QString shownText(int width) const;
    bool isElided(int width) const;
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Laid;
    Laid layOut(int width) const;
    // The layout at `width`, kept until the text, the font or the width changes.
    const Laid& laidOut(int width) const;

    QString m_keyword;
    int m_maxLines = 0;
    bool m_subdued = false;
    mutable std::shared_ptr<Laid> m_laid;
    mutable int m_laidWidth = -1;
    mutable QRgb m_laidHighlight = 0;
    // Heights at the last few widths asked for: a layout pass asks at more
    // than one width, and each miss is a fresh text layout.
    mutable std::array<std::pair<int, int>, 4> m_heights{};
    mutable int m_nextHeight = 0;
    void forgetHeights() const { m_heights.fill({-1, 0}); }
};

// The card of one template: speaker, name, script preview, the preview play
// button, and the actions "发送", "下载" and "去制作".
class TemplateListItem : public QWidget {
    Q_OBJECT
public:
    TemplateListItem(Container& container, Template item, std::function<void()> onMake = {}, QString keyword = {},
                     int maxLines = 2, QWidget* parent = nullptr);

    const Template& item() const { return m_template; }
    // Highlights other words in the name and the script.
    void setKeyword(const QString& keyword);
    const QString& keyword() const { return m_keyword; }
    bool isExpanded() const { return m_isExpanded; }
    const std::optional<Speaker>& speaker() const { return m_speaker; }
    // The placeholder look of loading lists: grey shapes, inert controls.
    void setSkeleton(bool on);
    bool isSkeleton() const { return m_skeleton; }

    QAbstractButton* sendButton() const { return m_send; }
    QAbstractButton* downloadButton() const { return m_download; }
    QAbstractButton* makeButton() const { return m_make; }
    KeyText* titleText() const { return m_title; }
    KeyText* contentText() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void toggleExpanded();
    void refreshSpeaker();
    void showSpeaker();
    void handleSendToDevice();
    void handleDownload();

    Container& m_container;
    Template m_template;
    std::function<void()> m_onMake;
    QString m_keyword;
    int m_maxLines;
    bool m_isExpanded = false;
    bool m_skeleton = false;
    std::shared_ptr<const Speaker> m_speakerEntry;
    std::optional<Speaker> m_speaker;

    QWidget* m_avatarBox = nullptr;
    QWidget* m_avatar = nullptr;
    QLabel* m_speakerName = nullptr;
    QAbstractButton* m_send = nullptr;
    QAbstractButton* m_download = nullptr;
    QAbstractButton* m_make = nullptr;
    KeyText* m_title = nullptr;
    KeyText* m_content = nullptr;
    MusicPlayButton* m_play = nullptr;
    QPointer<QWidget> m_overlay;
};

} // namespace vemora
