#pragma once

#include "shared/providers/container.h"

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace vemora {

// The network access of the pictures views show from the network, with its
// disk cache (the "images" folder of the cache location), shared by every
// picture view of the process.
class PictureLoader {
public:
    PictureLoader();
    ~PictureLoader();

    // Asks for the picture at `address`, answered from the cache when it is there.
    QNetworkReply* get(const QUrl& address);

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};

extern const Provider<PictureLoader> pictureLoaderProvider;

} // namespace vemora
