// The head and body of an HTTP answer as we read them ourselves: the
// announced audio length of a mix preview, the body decoded as JSON (at once,
// or after streaming for an error answer) and the error it carries.
//
// Input: lines "name: value" up to an empty line (the head), then the body.
// Checks: the announced length is never negative; an answer whose length
// header came twice has none.
#include "features/dubbing/services/dubbing_api_service.h"
#include "shared/core/answer_json.h"
#include "shared/core/api_result.h"
#include "shared/core/http_failure.h"
#include "shared/core/http_transport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vemora;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_http_answer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf("\n\n");
    const QByteArray head = split < 0 ? input : input.left(split);
    const QByteArray body = split < 0 ? QByteArray() : input.mid(split + 2);

    QList<QPair<QByteArray, QByteArray>> headers;
    int durationHeaders = 0;
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        headers.append({line.left(colon), line.mid(colon + 1)});
        if (line.left(colon).compare("x-duration-ms", Qt::CaseInsensitive) == 0)
            ++durationHeaders;
    }
    const std::optional<qint64> duration = mixPreviewDuration(headers);
    check(!duration || *duration >= 0, "a negative announced length");
    check(durationHeaders <= 1 || !duration, "a length header sent twice was taken");

    ApiResponse response;
    response.statusCode = 400;
    response.headers = headers;
    response.body = body;
    response.data = decodeJson(body);
    HttpFailure failure(HttpFailureKind::badResponse, HttpRequestInfo{}, response);
    extractApiError(failure);

    response.streamed = true;
    std::optional<ApiResponse> streamed = response;
    ensureResponseParsed(streamed);
    extractApiError(HttpFailure(HttpFailureKind::badResponse, HttpRequestInfo{}, *streamed));
    return 0;
}
