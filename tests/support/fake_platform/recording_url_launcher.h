#pragma once

#include "platform/url_launcher.h"

#include <QList>
#include <QUrl>

namespace vemora::test {

// A URL opener that opens nothing: it records each address and gives the
// answer it was told to.
class RecordingUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened.append(url);
        co_return answer;
    }

    QList<QUrl> opened;
    bool answer = true;
};

} // namespace vemora::test
