#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

namespace vemora {

// The network access of pictures, with its disk cache (shared by the views
// that show pictures from the network).
QNetworkAccessManager& cachedImageNetwork();

// A picture from the network, scaled to cover a square and clipped to a
// circle. Pictures are kept in a disk cache. Nothing is drawn until it has loaded.
class CircleImage : public QWidget {
    Q_OBJECT
public:
    CircleImage(const QString& url, double size, QWidget* parent = nullptr);
    const QPixmap& pixmap() const { return m_pixmap; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent*) override;
    void setPixmap(const QPixmap& pixmap);
    // Loads `url` through the shared cached network access.
    void load(const QString& url);
    QPixmap m_pixmap;
    bool m_stretch = false;
};

} // namespace vemora
