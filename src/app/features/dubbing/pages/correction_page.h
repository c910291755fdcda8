#pragma once

#include "features/dubbing/models/words.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QScrollArea;

namespace vemora {

class AppRouter;
class CorrectionTextView;
class PolyphoneChip;
class ReadingMenu;

// Where the reading menu of a chip goes, in the coordinates of the layer it
// opens on: its whole box (the bar of options and the triangle), the tip's
// distance from the box's left edge, and whether the triangle points up (the
// menu then hangs below the chip).
struct ReadingMenuPlacement {
    QRect geometry;
    int arrowX = 0;
    bool pointsUp = false;
    bool operator==(const ReadingMenuPlacement&) const = default;
};

// "改多音字": the script as flowing text in which every character of the
// polyphone dictionary is a chip. A chip opens a small menu of its readings;
// the chosen reading is written behind the character as a phoneme marker.
// "完成" closes the page with the corrected script (a QString); leaving it any
// other way gives no result.
class CorrectionPage : public QWidget {
    Q_OBJECT
public:
    CorrectionPage(AppRouter& router, const QString& text, QWidget* parent = nullptr);
    ~CorrectionPage() override;

    // Menu geometry for a chip at `chip` (in layer coordinates) on a layer
    // `layerWidth` wide, offering `readings` readings: 72 pixels per option
    // with 1-pixel dividers, 42 for the bar and 8 for the triangle, kept 8
    // pixels from both sides of the layer; above the chip when there is room.
    static ReadingMenuPlacement placeMenu(const QRect& chip, int layerWidth, int readings, int bodyTop = 0);

    // The chips in text order.
    QList<PolyphoneChip*> chips() const { return m_chips; }
    // The open reading menu, or null.
    ReadingMenu* menu() const { return m_menuEntry; }
    // The tokens' texts joined: what "完成" returns.
    QString correctedText() const;
    QPushButton* finishButton() const { return m_finish; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showMenuForChip(int wordsIndex, const QStringList& pinyinList, const QPoint& chipOffset,
                         const QSize& chipSize, bool fromKeyboard);
    void removeMenu();
    PolyphoneChip* chipFor(int wordsIndex) const;
    void choose(int wordsIndex, const QString& reading);
    void finish();

    QPointer<AppRouter> m_router;
    QList<Words> m_wordsList;
    QList<PolyphoneChip*> m_chips;
    QPointer<ReadingMenu> m_menuEntry;
    int m_menuWordsIndex = -1; // the token whose chip opened the menu
    QWidget* m_body = nullptr;
    QScrollArea* m_scroll = nullptr;
    CorrectionTextView* m_textView = nullptr;
    QPushButton* m_finish = nullptr;
};

// One polyphonic character inline in the text: the character with its marker
// on a light violet ground once a reading is set, the bare character in violet
// before. Clicking it asks for the menu of its readings.
class PolyphoneChip : public QAbstractButton {
    Q_OBJECT
public:
    PolyphoneChip(int wordsIndex, const Words& words, QWidget* parent = nullptr);

    int wordsIndex() const { return m_wordsIndex; }
    void setWords(const Words& words);
    bool hasMarker() const { return m_marked; }
    // Height from the chip's top down to its text's baseline.
    int ascentPart() const;
    // Whether the last activation came from the keyboard.
    bool activatedByKeyboard() const { return m_keyboard; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_wordsIndex;
    bool m_marked = false;
    bool m_keyboard = false;
};

// The reading menu: a dark bar of equal options with a small triangle pointing
// at the chip. It lives on the page's layer above the text, not in a popup
// window, so the press that closes it still reaches what lies under it.
class ReadingMenu : public QWidget {
    Q_OBJECT
public:
    ReadingMenu(const QStringList& readings, const ReadingMenuPlacement& placement, QWidget* layer);

    int arrowX() const { return m_arrowX; }
    bool pointsUp() const { return m_pointsUp; }
    QList<QAbstractButton*> options() const { return m_options; }
    // The bar of options inside the menu.
    QRect barRect() const;

signals:
    void chosen(const QString& reading);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutOptions();

    int m_arrowX = 0;
    bool m_pointsUp = false;
    QList<QAbstractButton*> m_options;
};

} // namespace vemora
