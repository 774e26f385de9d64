// The network as the fuzz targets see it: every request gets the answer set here at once, so
// the client's real calls read fuzzed answers without a socket or an event loop.
#pragma once

#include "api/http_client.h"

namespace orvanta::fuzz {

// The answer the next requests get; Outcome::NetworkError for none.
void setAnswer(HttpResponse answer);

} // namespace orvanta::fuzz
