#include "fuzz_transport.h"

namespace orvanta {

namespace {

HttpResponse &answer()
{
    static HttpResponse a;
    return a;
}

} // namespace

void fuzz::setAnswer(HttpResponse next)
{
    answer() = std::move(next);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    HttpResponse response = answer();
    response.method = request.method;
    response.url = request.url;
    co_return response;
}

void HttpClient::logUnusable(const HttpResponse &, const char *)
{
    // Quiet: a fuzz run hands out unusable answers millions of times.
}

} // namespace orvanta
