#pragma once

#include "shared/providers/container.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

class QObject;
class QUrl;

namespace vemora {

class HttpTransport;

// What a picture from the network may be. A picture is a cover, a banner, an
// avatar or a popup's picture: a few MiB at most, shown no larger than a
// window.
struct PictureLimits {
    // The largest picture file; a larger one is refused while it arrives (or
    // at once when its announced length is larger).
    qint64 maxBytes = 5 * 1024 * 1024;
    // The whole exchange, however the answer trickles in.
    int totalMs = 30000;
    // The longest silence while connecting and while the answer arrives.
    int silenceMs = 10000;
    // The largest dimensions a picture may have; a larger one is not decoded.
    int maxSide = 8192;
    qint64 maxPixels = 4096 * 4096;
    // The disk cache of pictures.
    qint64 cacheBytes = 64 * 1024 * 1024;
};

// A decoded picture: at most the size it is shown at, and the dimensions of
// the file it came from. Null when there is none.
struct Picture {
    QImage image;
    QSize fullSize;
};

// The network access of the pictures views show from the network, with its
// disk cache (the "images" folder of the cache location), shared by every
// picture view of the process.
//
// A picture is fetched with the read bound, the size and time limits above,
// and ends with the application like every request of the app. It follows
// redirects to http and https addresses only (never from https to http), and
// sends no credentials. It is decoded on a worker thread, never larger than
// the view shows it.
class PictureLoader {
public:
    explicit PictureLoader(PictureLimits limits = {}, QString cacheDirectory = {});
    ~PictureLoader();
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    using Delivery = std::function<void(const Picture&)>;
    // Loads the picture at `address` for `context` (a view), answered from the
    // disk cache when it is there. Once the file is in, `shown` tells the size
    // in device pixels the view shows it at (asked on the UI thread); the
    // picture is decoded to cover that size (`mode` KeepAspectRatioByExpanding)
    // or to fill it (IgnoreAspectRatio), never enlarged. `done` is called on
    // the UI thread while `context` exists, with a null picture when there is
    // none (a failure, an answer too large or too slow, not a picture,
    // dimensions beyond the limits). A request still under way when `context`
    // goes is abandoned. Nothing is called once the application is ending.
    void load(const QUrl& address, QObject* context, std::function<QSize()> shown, Qt::AspectRatioMode mode,
              Delivery done);

    const PictureLimits& limits() const { return m_limits; }

    // Decodes `bytes` as load() does (on the calling thread).
    static Picture decode(const QByteArray& bytes, QSize shown, Qt::AspectRatioMode mode, const PictureLimits& limits);
    // The size a picture of `full` size is decoded at for a view of `shown`
    // device pixels: `full` itself when the view takes as much or more. A side
    // of `shown` that is 0 does not count.
    static QSize decodedSize(QSize full, QSize shown, Qt::AspectRatioMode mode);

private:
    void decodeFor(QByteArray bytes, QObject* context, std::function<QSize()> shown, Qt::AspectRatioMode mode,
                   Delivery done);

    PictureLimits m_limits;
    // Used for its network manager, which ends with the application like the
    // manager of every other client of the app.
    std::unique_ptr<HttpTransport> m_transport;
    // Two pictures at most are decoded at a time.
    QThreadPool m_decoders;
};

extern const Provider<PictureLoader> pictureLoaderProvider;

} // namespace vemora
