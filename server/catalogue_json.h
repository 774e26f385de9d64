#pragma once

#include "catalogue_store.h"
#include "mix_planner.h"

#include <nlohmann/json.hpp>

namespace orvanta::demo {

// The catalogue's JSON records as the desktop client reads them: ids as strings,
// "cover_url" beginning with "/", "stream_url" a path under /api/mobile/stream/,
// "duration" in whole seconds, keys in lower snake case.
class CatalogueJson
{
public:
    static constexpr const char *kCoverPrefix = "/media/covers/";
    static constexpr const char *kStreamPrefix = "/api/mobile/stream/";

    static nlohmann::ordered_json track(const TrackRecord &track);
    static nlohmann::ordered_json playlist(const PlaylistRecord &playlist, std::int64_t viewerId);
    static nlohmann::ordered_json genre(const GenreRecord &genre);
    static nlohmann::ordered_json tracks(const std::vector<TrackRecord> &tracks);
    static nlohmann::ordered_json playlists(const std::vector<PlaylistRecord> &playlists,
                                            std::int64_t viewerId);
    static nlohmann::ordered_json transition(const TransitionPlan &plan);
};

} // namespace orvanta::demo
