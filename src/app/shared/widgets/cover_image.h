#pragma once

#include <QPainterPath>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <QPointer>

#include <memory>

namespace vemora {

class PictureLoader;

// A picture from the network, scaled to cover the widget and cropped centred,
// with optionally rounded corners. Pictures go through the picture loader of
// the container whose router shows the view (its disk cache is shared); a
// view built before it is put on a page asks once it is there. Nothing is
// drawn until the picture has loaded. The picture is decoded at the size the
// view has when it arrives, and again when the view grows past it.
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
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    // The outline the picture is clipped to.
    virtual QPainterPath clipPath() const;
    void setPixmap(const QPixmap& pixmap);
    void load(const QString& url);

    QPixmap m_pixmap;
    bool m_stretch = false; // fill the widget instead of covering it

private:
    // Takes the picture loader of the router showing this view. Until there is
    // one, watches the outermost widget above it for being put somewhere.
    bool findLoader();
    void request();
    void retryPending();
    // The view's size in device pixels: what the picture is decoded for.
    QSize deviceSize() const;
    Qt::AspectRatioMode fitMode() const;

    std::shared_ptr<PictureLoader> m_loader;
    QPointer<QWidget> m_watched;
    bool m_pending = false; // a web address waits for the loader
    QString m_url;
    quint64 m_requests = 0; // the latest request is the one whose answer counts
    bool m_loading = false;
    QSize m_pictureSize; // the full dimensions of the picture shown
    qreal m_radius = 0;
    QPixmap m_scaled; // the last drawn size, kept for repaints (a carousel slides it)
    QSize m_scaledFor;
};

} // namespace vemora
