#pragma once

#include <QPainterPath>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;

namespace vemora {

// The network access of pictures, with its disk cache (shared by every view
// that shows pictures from the network).
QNetworkAccessManager& cachedImageNetwork();

// A picture from the network, scaled to cover the widget and cropped centred,
// with optionally rounded corners. Pictures go through one shared network
// access with a disk cache; nothing is drawn until the picture has loaded.
class CoverImage : public QWidget {
    Q_OBJECT
public:
    explicit CoverImage(const QString& url = QString(), QWidget* parent = nullptr);

    // Loads `url` (http or https only; anything else shows nothing).
    void setUrl(const QString& url);
    const QString& url() const { return m_url; }
    void setCornerRadius(qreal radius);
    const QPixmap& pixmap() const { return m_pixmap; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent*) override;
    // The outline the picture is clipped to.
    virtual QPainterPath clipPath() const;
    void setPixmap(const QPixmap& pixmap);
    void load(const QString& url);

    QPixmap m_pixmap;
    bool m_stretch = false; // fill the widget instead of covering it

private:
    QString m_url;
    qreal m_radius = 0;
    QPixmap m_scaled; // the last drawn size, kept for repaints (a carousel slides it)
    QSize m_scaledFor;
};

} // namespace vemora
