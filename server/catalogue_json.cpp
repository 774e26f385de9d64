/*
 * Builds JSON objects from catalogue records and transition plans, with ordered_json keeping the
 * keys in the order they are assigned. The list builders call the single-record builder for each
 * element, so a track or playlist looks the same alone and in a list. Missing optional values
 * become JSON null instead of dropping their key. The functions share no state.
 */
#include "catalogue_json.h"

#include <cmath>

namespace orvanta::demo {

using nlohmann::ordered_json;

namespace {

ordered_json coverUrl(const std::optional<std::string> &cover)
{
    // An empty name counts as no cover, so the bare prefix never goes out as a URL.
    if (!cover || cover->empty())
        return nullptr;
    return std::string(CatalogueJson::kCoverPrefix) + *cover;
}

ordered_json optionalText(const std::optional<std::string> &text)
{
    // Both branches are wrapped to give the conditional one type. An empty string stays an empty
    // string here, unlike in coverUrl.
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

double rounded(double value, double scale)
{
    // With scale 1000, 1.23456 becomes 1235 and then 1.235.
    return std::round(value * scale) / scale;
}

} // namespace

ordered_json CatalogueJson::track(const TrackRecord &track)
{
    ordered_json out;
    out["id"] = std::to_string(track.id);
    out["title"] = track.title;
    out["artist"] = optionalText(track.artist);
    out["cover_url"] = coverUrl(track.cover);
    out["stream_url"] = std::string(kStreamPrefix) + std::to_string(track.id);
    // Rounds down, so 215.9 seconds is reported as 215.
    out["duration"] = static_cast<std::int64_t>(std::floor(track.duration));
    out["genre"] = optionalText(track.genre);
    return out;
}

ordered_json CatalogueJson::playlist(const PlaylistRecord &playlist, std::int64_t viewerId)
{
    ordered_json out;
    out["id"] = std::to_string(playlist.id);
    out["name"] = playlist.name;
    out["cover_url"] = coverUrl(playlist.cover);
    out["track_count"] = playlist.trackCount;
    // The owner is tested before it is dereferenced; a playlist without one is never the viewer's
    // own.
    out["is_own"] = playlist.ownerId && *playlist.ownerId == viewerId;
    out["category"] = optionalText(playlist.category);
    return out;
}

ordered_json CatalogueJson::genre(const GenreRecord &genre)
{
    ordered_json out;
    out["id"] = genre.id;
    out["name"] = genre.name;
    out["slug"] = genre.slug;
    out["track_count"] = genre.trackCount;
    out["cover_url"] = coverUrl(genre.cover);
    return out;
}

ordered_json CatalogueJson::tracks(const std::vector<TrackRecord> &tracks)
{
    // Starting from an explicit array makes an empty list serialise as [] and not as null.
    ordered_json out = ordered_json::array();
    for (const TrackRecord &record : tracks)
        out.push_back(track(record));
    return out;
}

ordered_json CatalogueJson::playlists(const std::vector<PlaylistRecord> &playlists,
                                      std::int64_t viewerId)
{
    ordered_json out = ordered_json::array();
    for (const PlaylistRecord &record : playlists)
        out.push_back(playlist(record, viewerId));
    return out;
}

ordered_json CatalogueJson::transition(const TransitionPlan &plan)
{
    ordered_json out;
    out["start_at"] = rounded(plan.startAt, 1000);
    out["crossfade_sec"] = rounded(plan.crossfadeSec, 1000);
    out["next_start_at"] = rounded(plan.nextStartAt, 1000);
    // The rate keeps a fourth decimal because its error grows with playing time: being off by
    // 0.0005 would add up to 0.09 s over 180 s.
    out["playback_rate"] = rounded(plan.playbackRate, 10000);
    out["gain"] = rounded(plan.gain, 1000);
    out["beatmatched"] = plan.beatmatched;
    return out;
}

} // namespace orvanta::demo
