#pragma once

#include <string_view>

namespace orvanta::demo {

// The service's one log: lines on standard error, "orvanta.demo: " in front.
// Standard output is kept for the lines that scripts read (listening address,
// demo accounts). Nothing secret is ever passed here.
void logInfo(std::string_view message);
void logWarning(std::string_view message);

// Silences logInfo (tests); warnings still go out.
void setQuietLog(bool quiet);

} // namespace orvanta::demo
