// What every Qt-side fuzz target sets up once: an application object, private directories and
// preferences, an in-memory credential store, the service origin, and no log output (a run
// produces millions of the warnings the readers give for unusable input).
#pragma once

#include "await_sync.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvanta::fuzz {

void setUpProcess();

// The input's first byte (0 when empty), and the rest.
struct Split
{
    std::uint8_t selector = 0;
    std::string_view rest;
};
Split split(const std::uint8_t *data, std::size_t size);

// The text before the first NUL, and after it (nothing when there is none).
std::pair<std::string_view, std::string_view> cutAtNul(std::string_view text);

} // namespace orvanta::fuzz
