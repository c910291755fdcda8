#include "shared/services/picture_loader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>

namespace vemora {

PictureLoader::PictureLoader() : m_network(std::make_unique<QNetworkAccessManager>())
{
    auto* cache = new QNetworkDiskCache(m_network.get());
    cache->setCacheDirectory(
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("images")));
    m_network->setCache(cache);
}

PictureLoader::~PictureLoader() = default;

QNetworkReply* PictureLoader::get(const QUrl& address)
{
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    return m_network->get(request);
}

const Provider<PictureLoader> pictureLoaderProvider{"pictureLoaderProvider",
                                                    [](Container&) { return std::make_shared<PictureLoader>(); }};

} // namespace vemora
