/*
 * Builds a pill-shaped search field from an icon, a line edit and a clear button, and paints the
 * pill behind them. Each change of the text runs refresh(), which shows or hides the button, and
 * goes out as textEdited unless clear() caused it. The button just reports closeClicked and leaves
 * the text as it is; emptying the field takes a call of clear().
 */
#include "features/dubbing/widgets/music_search_box.h"

#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"
#include "shared/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace vemora {

namespace {

// The search glyph, tinted with the subdued text colour of the theme in force.
class SearchIcon : public QWidget {
public:
    SearchIcon() { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Rendered again at each paint with the current colour and pixel ratio, so no cached
        // picture has to follow a change of either.
        p.drawPixmap(0, 0, renderSvgIcon(QStringLiteral(":/assets/svgs/ic_search_white.svg"), size(),
                                         AppTheme::current().colors.onSurfaceVariant, devicePixelRatioF()));
    }
};

} // namespace

MusicSearchBox::MusicSearchBox(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("musicSearchBox"));
    setFixedHeight(40);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 6, 0);
    layout->setSpacing(6);
    layout->addWidget(new SearchIcon);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索"));
    m_field->setAccessibleName(QStringLiteral("搜索"));
    layout->addWidget(m_field, 1);
    // The keyboard focus shows as the ring around the whole box.
    setFocusProxy(m_field);
    // Half the fixed height of 40, so the ring follows the pill that paintEvent() draws with the
    // same radius.
    FocusRing::setShape(this, 20);
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("clearSearchButton"));
    m_close->setProperty("buttonStyle", QStringLiteral("close"));
    m_close->setText(QStringLiteral("✕"));
    m_close->setAccessibleName(QStringLiteral("清除搜索"));
    m_close->setToolTip(QStringLiteral("清除搜索"));
    m_close->setFocusPolicy(Qt::StrongFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedSize(32, 32);
    layout->addWidget(m_close);
    // Any change but this box's own clearing: typing, pasting, or assistive
    // technology setting the text.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        refresh();
        if (!m_clearing)
            emit textEdited(text);
    });
    connect(m_close, &QToolButton::clicked, this, [this] { emit closeClicked(); });
    refresh();
}

QString MusicSearchBox::text() const { return m_field->text(); }

void MusicSearchBox::clear()
{
    // QLineEdit emits textChanged inside clear(), so the flag has to be up around that call to
    // hold back textEdited.
    m_clearing = true;
    m_field->clear();
    m_clearing = false;
    m_field->clearFocus();
    refresh();
}

void MusicSearchBox::refresh()
{
    const QString text = m_field->text();
    // For a text of three spaces the trimmed text is empty and the button stays hidden, unless
    // m_closeOnBlanks makes the raw text count.
    m_close->setVisible(m_closeOnBlanks ? !text.isEmpty() : !text.trimmed().isEmpty());
}

void MusicSearchBox::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

} // namespace vemora
