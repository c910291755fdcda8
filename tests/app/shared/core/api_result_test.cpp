/*
 * Checks how tryApiCall turns the outcome of a coroutine into an ApiResult, and how that result is
 * read and compared. Small coroutines return a value or throw one kind of exception; each is
 * passed in through a lambda, and runTask runs the call and hands back the result. No exception
 * reaches the test body: every failure arrives as an ApiError.
 */
#include "shared/core/api_result.h"

#include "qcoro_test_helpers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vemora;
using vemora::test::runTask;

namespace {

QCoro::Task<int> succeed() { co_return 7; }
// The unreachable co_return is what makes this a coroutine. The throw is then stored in the task
// and surfaces when it is awaited, instead of escaping from the call itself.
QCoro::Task<int> failPlain() { throw std::runtime_error("boom"); co_return 0; }
QCoro::Task<int> failApi() { throw ApiError(ApiErrorType::notFound, QStringLiteral("发音人不存在")); co_return 0; }
QCoro::Task<int> failHttp(HttpFailure f) { throw f; co_return 0; }
QCoro::Task<void> succeedVoid() { co_return; }

// Fills in just the status and the parsed body, and attaches no ApiError, so the error has to be
// worked out from the body.
HttpFailure failureWithBody(const char* body, int status)
{
    HttpResponseInfo response;
    response.statusCode = status;
    response.data = QJsonDocument::fromJson(body).object();
    return HttpFailure(HttpFailureKind::badResponse, HttpRequestInfo{"GET", "/x", {}, {}, {}, {}, false, -1}, response);
}

} // namespace

TEST(TryApiCall, TurnsEveryOutcomeIntoAResult)
{
    auto ok = runTask(tryApiCall([] { return succeed(); }));
    ASSERT_TRUE(ok.isOk());
    EXPECT_EQ(ok.value(), 7);
    EXPECT_EQ(ok.toString(), "ApiOk(7)");

    auto plain = runTask(tryApiCall([] { return failPlain(); }));
    ASSERT_TRUE(plain.isErr());
    EXPECT_EQ(plain.error().type(), ApiErrorType::internalServer);
    // An exception of no known API type becomes internalServer and keeps its what() text as the
    // message.
    EXPECT_EQ(plain.error().message(), QStringLiteral("boom"));

    auto api = runTask(tryApiCall([] { return failApi(); }));
    ASSERT_TRUE(api.isErr());
    EXPECT_EQ(api.error().type(), ApiErrorType::notFound);
    EXPECT_EQ(api.error().toString(), QStringLiteral("发音人不存在"));
    EXPECT_EQ(api.toString(), QStringLiteral("ApiErr(发音人不存在)"));

    auto v = runTask(tryApiCall([] { return succeedVoid(); }));
    EXPECT_TRUE(v.isOk());
}

TEST(TryApiCall, TransportFailures)
{
    // Attached error wins.
    HttpFailure attached(HttpFailureKind::cancel, HttpRequestInfo{}, std::nullopt,
                         ApiError(ApiErrorType::requestCancelled));
    // The lambda captures by reference, which holds because runTask finishes the call before
    // returning; failHttp takes its own copy.
    auto r1 = runTask(tryApiCall([&] { return failHttp(attached); }));
    EXPECT_EQ(r1.error().type(), ApiErrorType::requestCancelled);

    // Otherwise the error body.
    auto r2 = runTask(tryApiCall([] {
        // The error is read from the object under the "error" key, not from the top level of the
        // body.
        return failHttp(failureWithBody(R"({"error":{"type":"quota_exceeded","message":"q"}})", 422));
    }));
    EXPECT_EQ(r2.error().type(), ApiErrorType::quotaExceeded);
    EXPECT_EQ(r2.error().toString(), "q");

    // Nothing to read: internalServer without a message.
    auto r3 = runTask(tryApiCall([] { return failHttp(failureWithBody(R"({"oops":1})", 500)); }));
    EXPECT_EQ(r3.error().type(), ApiErrorType::internalServer);
    // The absent message tells this case from the plain exception above, which has the same kind
    // but carries "boom".
    EXPECT_FALSE(r3.error().message());
}

TEST(ApiResult, WhenRunsExactlyOneHandlerAndEquality)
{
    ApiResult<int> ok(ApiOk<int>{3});
    ApiResult<int> err(ApiErr<int>{ApiError(ApiErrorType::conflict)});
    int errCalls = 0;
    // The error handler comes first, the value handler second: 3 goes to the second and gives 6,
    // and errCalls stays 0.
    EXPECT_EQ(ok.when([&](const ApiError&) { ++errCalls; return 0; }, [](int v) { return v * 2; }), 6);
    EXPECT_EQ(err.when([](const ApiError& e) { return int(e.type()); }, [](int) { return -1; }),
              int(ApiErrorType::conflict));
    EXPECT_EQ(errCalls, 0);

    EXPECT_EQ(ok, ApiResult<int>(ApiOk<int>{3}));
    EXPECT_NE(ok, ApiResult<int>(ApiOk<int>{4}));
    // Errors compare by kind alone, as ApiError does, so the different message does not matter.
    EXPECT_EQ(err, ApiResult<int>(ApiErr<int>{ApiError(ApiErrorType::conflict, QStringLiteral("other"))}));
    EXPECT_NE(err, ApiResult<int>(ApiErr<int>{ApiError(ApiErrorType::notFound)}));
}
