#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvanta::demo::test {

// Each returns an empty text when the JSON value is a record the desktop client
// reads (its rules for tracks, playlists and genres), else what is wrong with it.
std::string trackProblem(const nlohmann::json &value);
std::string playlistProblem(const nlohmann::json &value);
std::string genreProblem(const nlohmann::json &value);

// Applies one of the checks to every element of a list.
std::string listProblem(const nlohmann::json &list, std::string (*check)(const nlohmann::json &));

} // namespace orvanta::demo::test
