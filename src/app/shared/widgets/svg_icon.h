#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

namespace vemora {

// Renders the SVG at `path` into a pixmap of `size` (logical pixels), tinted
// with `color` when it is valid. An unreadable file gives a transparent pixmap.
QPixmap renderSvgIcon(const QString& path, QSize size, const QColor& color = QColor(), qreal dpr = 1.0);

// A fixed-size line icon of a page (empty views, sign-in prompts), tinted with
// the palette's subdued colour when it paints, so it follows the theme.
class SvgIconView : public QWidget {
    Q_OBJECT
public:
    SvgIconView(const QString& path, int size, QWidget* parent = nullptr);
    QString path() const { return m_path; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_path;
};

} // namespace vemora
