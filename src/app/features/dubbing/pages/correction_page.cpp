#include "features/dubbing/pages/correction_page.h"

#include "shared/widgets/accessible_factory.h"
#include "shared/core/router/page_guard.h"

#include "features/dubbing/models/dicts.h"
#include "shared/core/router/app_router.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/surface_card.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

constexpr int kOptionWidth = 72;
constexpr int kBarHeight = 42;
constexpr int kTriangleHeight = 8;
constexpr int kTriangleHalfWidth = 6;
constexpr int kMenuHeight = kBarHeight + kTriangleHeight;
constexpr int kEdge = 8;
constexpr int kTextPadding = 14;
constexpr int kChipPadding = 4;

// The chips' colours are the same in both themes.
const QColor kMarkedChipGround(0xF4, 0xED, 0xFF);
const QColor kMarkedChipText(0x6C, 0x0E, 0xFF);
const QColor kBareChipText(0x98, 0x55, 0xFF);

constexpr int kChipObjectType = QTextFormat::UserObject + 1;
constexpr int kChipIndexProperty = QTextFormat::UserProperty + 1;

// The menu's bar takes the theme's inverse surface; our themes define none,
// so the on-surface colour stands in, with the surface colour for its text.
QColor menuBarColor() { return AppTheme::current().colors.onSurface; }
QColor menuTextColor() { return AppTheme::current().colors.surface; }

// One reading in the menu.
class ReadingOption : public QAbstractButton {
public:
    ReadingOption(const QString& reading, QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("readingOption"));
        setText(reading);
        setAccessibleName(reading);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(15);
        setFont(f);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor text = menuTextColor();
        if (isDown()) {
            QColor shade = text;
            shade.setAlphaF(0.15);
            p.fillRect(rect(), shade);
        }
        p.setPen(text);
        p.drawText(rect(), Qt::AlignCenter, this->text());
    }
};

} // namespace

// Lays the tokens out as one flowing text. A chip takes the place of one
// object character in the document, as wide as the chip and as high as the
// part of the chip above its baseline, so the chip's text sits on the line's
// baseline; the chip widgets are then moved onto those places.
class CorrectionTextView : public QWidget, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit CorrectionTextView(QWidget* parent = nullptr) : QWidget(parent), m_doc(new QTextDocument(this))
    {
        setObjectName(QStringLiteral("correctionText"));
        QFont f = font();
        f.setPixelSize(17);
        setFont(f);
        m_doc->setDocumentMargin(0);
        m_doc->setDefaultFont(font());
        m_doc->documentLayout()->registerHandler(kChipObjectType, this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setChips(const QList<PolyphoneChip*>& chips) { m_chips = chips; }

    void setContent(const QList<Words>& words)
    {
        m_doc->clear();
        m_positions.clear();
        QTextCursor cursor(m_doc);
        QTextBlockFormat block;
        block.setLineHeight(165, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(block);
        const QTextCharFormat plain;
        int chip = 0;
        for (const Words& w : words) {
            if (w.type() == WordsType::POLYPHONE) {
                QTextCharFormat object;
                object.setObjectType(kChipObjectType);
                object.setProperty(kChipIndexProperty, chip++);
                m_positions.append(cursor.position());
                cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
            } else {
                cursor.insertText(w.text(), plain);
            }
        }
        relayout();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        m_doc->setTextWidth(qMax(1, width - 2 * kTextPadding));
        return int(std::ceil(m_doc->size().height())) + 2 * kTextPadding;
    }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const PolyphoneChip* chip = m_chips.value(format.property(kChipIndexProperty).toInt());
        if (!chip)
            return {};
        return QSizeF(chip->sizeHint().width(), chip->ascentPart());
    }
    // The chip widget draws itself.
    void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        syncWidth();
        QPainter p(this);
        p.translate(kTextPadding, kTextPadding);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.clip = QRectF(event->rect().translated(-kTextPadding, -kTextPadding));
        m_doc->documentLayout()->draw(&p, context);
    }
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            for (PolyphoneChip* chip : m_chips)
                chip->setFont(font());
            m_doc->setDefaultFont(font());
            m_doc->markContentsDirty(0, m_doc->characterCount());
            relayout();
        }
    }

private:
    void syncWidth()
    {
        const qreal w = qMax(1, width() - 2 * kTextPadding);
        if (!qFuzzyCompare(m_doc->textWidth(), w))
            m_doc->setTextWidth(w);
    }

    void relayout()
    {
        syncWidth();
        m_doc->size(); // lays the whole document out
        for (int i = 0; i < m_chips.size() && i < m_positions.size(); ++i) {
            PolyphoneChip* chip = m_chips.at(i);
            const int pos = m_positions.at(i);
            const QTextBlock block = m_doc->findBlock(pos);
            const QTextLayout* layout = block.layout();
            if (!layout)
                continue;
            const int inBlock = pos - block.position();
            const QTextLine line = layout->lineForTextPosition(inBlock);
            if (!line.isValid())
                continue;
            const qreal x = layout->position().x() + line.cursorToX(inBlock);
            const qreal baseline = layout->position().y() + line.y() + line.ascent();
            chip->setGeometry(QRect(QPoint(kTextPadding + qRound(x), kTextPadding + qRound(baseline) - chip->ascentPart()),
                                    chip->sizeHint()));
            chip->show();
        }
        updateGeometry();
        update();
    }

    QTextDocument* m_doc;
    QList<PolyphoneChip*> m_chips;
    QList<int> m_positions; // document position of each chip's object character
};

// ---------------------------------------------------------------------------

PolyphoneChip::PolyphoneChip(int wordsIndex, const Words& words, QWidget* parent)
    : QAbstractButton(parent), m_wordsIndex(wordsIndex)
{
    setObjectName(QStringLiteral("polyphoneChip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(QStringLiteral("选择读音"));
    // Under the application's style sheet a child does not inherit its
    // parent's font by itself; the chip must match the text around it.
    if (parent)
        setFont(parent->font());
    setWords(words);
}

void PolyphoneChip::setWords(const Words& words)
{
    m_marked = !words.phonemeMarker().isEmpty();
    setText(words.toString());
    setAccessibleName(words.toString());
    resize(sizeHint());
    updateGeometry();
    update();
}

int PolyphoneChip::ascentPart() const { return fontMetrics().ascent(); }

QSize PolyphoneChip::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return QSize(fm.horizontalAdvance(text()) + (m_marked ? 2 * kChipPadding : 0), fm.ascent() + fm.descent());
}

void PolyphoneChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int inset = m_marked ? kChipPadding : 0;
    if (m_marked) {
        p.setPen(Qt::NoPen);
        p.setBrush(kMarkedChipGround);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    // A bare chip sits on the text box: its purple is kept readable there.
    const QColor bare = readableOn(kBareChipText, AppTheme::current().colors.surfaceContainerHigh);
    QColor textColor = m_marked ? kMarkedChipText : bare;
    if (isDown())
        textColor = textColor.darker(130);
    p.setPen(textColor);
    p.drawText(QPoint(inset, ascentPart()), text());
}

void PolyphoneChip::keyPressEvent(QKeyEvent* event)
{
    m_keyboard = true;
    QAbstractButton::keyPressEvent(event);
}

void PolyphoneChip::mousePressEvent(QMouseEvent* event)
{
    m_keyboard = false;
    QAbstractButton::mousePressEvent(event);
}

// ---------------------------------------------------------------------------

ReadingMenu::ReadingMenu(const QStringList& readings, const ReadingMenuPlacement& placement, QWidget* layer)
    : QWidget(layer), m_arrowX(placement.arrowX), m_pointsUp(placement.pointsUp)
{
    setObjectName(QStringLiteral("readingMenu"));
    setAccessibleName(QStringLiteral("读音"));
    for (const QString& reading : readings) {
        auto* option = new ReadingOption(reading, this);
        connect(option, &QAbstractButton::clicked, this, [this, reading] { emit chosen(reading); });
        m_options.append(option);
    }
    setGeometry(placement.geometry);
    layoutOptions();
}

QRect ReadingMenu::barRect() const
{
    return QRect(0, m_pointsUp ? kTriangleHeight : 0, width(), kBarHeight);
}

void ReadingMenu::layoutOptions()
{
    const int n = int(m_options.size());
    if (n == 0)
        return;
    const QRect bar = barRect();
    const int share = bar.width() - (n - 1); // the dividers take one pixel each
    for (int i = 0; i < n; ++i) {
        const int left = i * share / n + i;
        const int right = (i + 1) * share / n + i;
        m_options.at(i)->setGeometry(left, bar.top(), right - left, bar.height());
    }
}

void ReadingMenu::resizeEvent(QResizeEvent*) { layoutOptions(); }

void ReadingMenu::mousePressEvent(QMouseEvent* event)
{
    // A press on the menu stays with the menu.
    event->accept();
}

void ReadingMenu::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect bar = barRect();
    p.setPen(Qt::NoPen);
    p.setBrush(menuBarColor());
    p.drawRoundedRect(QRectF(bar), 5, 5);
    // The triangle: its base along the bar's edge, its tip at the chip.
    QPolygonF triangle;
    if (m_pointsUp)
        triangle << QPointF(m_arrowX - kTriangleHalfWidth, kTriangleHeight)
                 << QPointF(m_arrowX + kTriangleHalfWidth, kTriangleHeight) << QPointF(m_arrowX, 0);
    else
        triangle << QPointF(m_arrowX - kTriangleHalfWidth, kBarHeight)
                 << QPointF(m_arrowX + kTriangleHalfWidth, kBarHeight) << QPointF(m_arrowX, kMenuHeight);
    p.drawPolygon(triangle);
    // Dividers between neighbouring options, in the theme's outline colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor divider = AppTheme::current().colors.outline;
    for (int i = 0; i + 1 < m_options.size(); ++i)
        p.fillRect(QRect(m_options.at(i)->geometry().right() + 1, bar.top(), 1, bar.height()), divider);
}

// ---------------------------------------------------------------------------

ReadingMenuPlacement CorrectionPage::placeMenu(const QRect& chip, int layerWidth, int readings, int bodyTop)
{
    const int n = qMax(1, readings);
    int width = kOptionWidth * n + (n - 1);
    // A layer narrower than the menu and both margins: the menu takes the
    // width between the margins and its options share it.
    if (width > layerWidth - 2 * kEdge)
        width = qMax(n, layerWidth - 2 * kEdge);
    const double centre = chip.x() + chip.width() / 2.0;
    int left = int(std::lround(centre - width / 2.0));
    left = qMax(kEdge, qMin(left, layerWidth - width - kEdge));
    // Room above is counted from the top of the page's body: a menu above a
    // chip in the first lines would cover the app bar and its back button.
    const bool above = chip.y() - kMenuHeight > bodyTop + kEdge;
    const int top = above ? chip.y() - kMenuHeight : chip.y() + chip.height();
    return {QRect(left, top, width, kMenuHeight), int(std::lround(centre - left)), !above};
}

CorrectionPage::CorrectionPage(AppRouter& router, const QString& text, QWidget* parent)
    : QWidget(parent), m_router(&router), m_wordsList(Words::fromString(text))
{
    setObjectName(QStringLiteral("CorrectionPage"));
    setAutoFillBackground(true);
    PageGuard self(this, m_router);
    QVBoxLayout* layout = addAppBarColumn(this, QStringLiteral("改多音字"), [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    });

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("correctionBody"));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);

    auto* box = new SurfaceCard; // the rounded box the text scrolls in
    box->setObjectName(QStringLiteral("correctionTextBox"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("correctionScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Dragged like the other lists, but without bouncing at the ends.
    m_scroll->setProperty("appScrollBehavior", true);
    QScroller::grabGesture(m_scroll->viewport(), QScroller::LeftMouseButtonGesture);
    QScrollerProperties props = QScroller::scroller(m_scroll->viewport())->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
    QScroller::scroller(m_scroll->viewport())->setScrollerProperties(props);
    // A drag that scrolls the text swallows its press before the filter below
    // sees it, so the scroller's own start closes the menu.
    connect(QScroller::scroller(m_scroll->viewport()), &QScroller::stateChanged, this, [this](QScroller::State state) {
        if (state != QScroller::Inactive)
            removeMenu();
    });

    m_textView = new CorrectionTextView;
    for (int i = 0; i < m_wordsList.size(); ++i) {
        if (m_wordsList.at(i).type() != WordsType::POLYPHONE)
            continue;
        auto* chip = new PolyphoneChip(i, m_wordsList.at(i), m_textView);
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            const QString character = m_wordsList.at(chip->wordsIndex()).text();
            const QStringList readings = character.size() == 1 ? Dict::dict().value(character.at(0)) : QStringList();
            if (readings.isEmpty())
                return;
            showMenuForChip(chip->wordsIndex(), readings, chip->mapToGlobal(QPoint(0, 0)), chip->size(),
                            chip->activatedByKeyboard());
        });
        m_chips.append(chip);
    }
    m_textView->setChips(m_chips);
    m_textView->setContent(m_wordsList);
    m_scroll->setWidget(m_textView);
    // The box paints the ground; the scroll area and the text stay clear.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_textView->setAutoFillBackground(false);
    boxLayout->addWidget(m_scroll);
    body->addWidget(box, 1);

    m_finish = new QPushButton(QStringLiteral("完成"));
    m_finish->setObjectName(QStringLiteral("finishButton"));
    m_finish->setMinimumHeight(46);
    QFont finishFont = m_finish->font();
    finishFont.setPixelSize(16);
    m_finish->setFont(finishFont);
    m_finish->setCursor(Qt::PointingHandCursor);
    connect(m_finish, &QPushButton::clicked, this, &CorrectionPage::finish);
    body->addWidget(m_finish);
    layout->addWidget(m_body, 1);
}

CorrectionPage::~CorrectionPage()
{
    // The menu may sit on a layer other than the page (a page shown on its own).
    qApp->removeEventFilter(this);
    if (m_menuEntry && m_menuEntry->parentWidget() != this)
        delete m_menuEntry;
}

QString CorrectionPage::correctedText() const
{
    QString text;
    for (const Words& w : m_wordsList)
        text += w.toString();
    return text;
}

void CorrectionPage::showMenuForChip(int wordsIndex, const QStringList& pinyinList, const QPoint& chipOffset,
                                     const QSize& chipSize, bool fromKeyboard)
{
    removeMenu();
    QWidget* layer = OverlayDialog::hostFor(this);
    if (!layer)
        return;
    const QRect chip(layer->mapFromGlobal(chipOffset), chipSize);
    const int bodyTop = m_body->mapTo(layer, QPoint(0, 0)).y();
    auto* menu = new ReadingMenu(pinyinList, placeMenu(chip, layer->width(), int(pinyinList.size()), bodyTop), layer);
    connect(menu, &ReadingMenu::chosen, this, [this, wordsIndex](const QString& reading) { choose(wordsIndex, reading); });
    menu->show();
    menu->raise();
    m_menuEntry = menu;
    m_menuWordsIndex = wordsIndex;
    // Any press in the body closes the menu and still reaches what it hit.
    qApp->installEventFilter(this);
    if (fromKeyboard && !menu->options().isEmpty())
        menu->options().first()->setFocus(Qt::TabFocusReason);
}

void CorrectionPage::removeMenu()
{
    qApp->removeEventFilter(this);
    ReadingMenu* menu = m_menuEntry;
    if (!menu)
        return;
    m_menuEntry = nullptr;
    const bool heldFocus = menu->isAncestorOf(QApplication::focusWidget());
    menu->hide();
    // Its own option may be the one reporting the choice: delete it later.
    menu->deleteLater();
    // Keyboard users go back to the chip they came from.
    if (heldFocus) {
        if (PolyphoneChip* chip = chipFor(m_menuWordsIndex))
            chip->setFocus(Qt::OtherFocusReason);
    }
}

PolyphoneChip* CorrectionPage::chipFor(int wordsIndex) const
{
    for (PolyphoneChip* chip : m_chips) {
        if (chip->wordsIndex() == wordsIndex)
            return chip;
    }
    return nullptr;
}

void CorrectionPage::choose(int wordsIndex, const QString& reading)
{
    removeMenu();
    if (wordsIndex < 0 || wordsIndex >= m_wordsList.size())
        return;
    m_wordsList[wordsIndex].setPhonemeMarker(QStringLiteral("[=") + reading + QStringLiteral("]"));
    if (PolyphoneChip* chip = chipFor(wordsIndex))
        chip->setWords(m_wordsList.at(wordsIndex));
    m_textView->setContent(m_wordsList);
}

void CorrectionPage::finish()
{
    removeMenu();
    if (m_router)
        m_router->remove(this, std::any(correctedText()));
}

bool CorrectionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (m_menuEntry) {
        const auto type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::TouchBegin || type == QEvent::Wheel) {
            auto* widget = objectAs<QWidget>(watched);
            if (widget && (widget == m_body || m_body->isAncestorOf(widget)))
                removeMenu();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CorrectionPage::resizeEvent(QResizeEvent* event)
{
    // A menu placed for the old size would no longer point at its chip.
    removeMenu();
    QWidget::resizeEvent(event);
}

} // namespace vemora

#include "correction_page.moc"
