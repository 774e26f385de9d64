/*
 * Turns a playback snapshot into JSON and back, and keeps that JSON in one file. Saving runs
 * through `encode` into a `QSaveFile`; loading reads the bytes and hands them to `decode`, which
 * fills a fresh state and checks each value on the way. The helpers report bad input by throwing,
 * as the JSON library does, and the one catch in `decode` turns either into an empty result with a
 * reason, so a half-filled state never reaches the caller. Writer and reader share their key names
 * only by spelling, so a key has to change in both.
 */
#include "player/resume_state.h"

#include "api/api.h"
#include "core/json_nesting.h"
#include "store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cmath>

namespace orvanta {

namespace {

using nlohmann::json;

// `dump` throws on text that is not valid UTF-8, so each string goes through this conversion.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// An unset optional leaves its key out altogether; `trackFrom` reads the missing key as unset.
json trackJson(const Track &track)
{
    json object{
        {"id", utf8(track.id)}, {"title", utf8(track.title)}, {"artist", utf8(track.artist)}};
    if (track.coverUrl)
        object["cover_url"] = utf8(*track.coverUrl);
    if (track.duration)
        object["duration"] = *track.duration;
    if (track.genre)
        object["genre"] = utf8(*track.genre);
    return object;
}

QString text(const json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        throw std::invalid_argument(std::string("no text \"") + key + '"');
    return QString::fromStdString(found->get<std::string>());
}

// Only a missing key counts as unset. A key that is present with null or a number throws, and so
// refuses the whole state.
std::optional<QString> optionalText(const json &object, const char *key)
{
    if (!object.contains(key))
        return std::nullopt;
    return text(object, key);
}

Track trackFrom(const json &object)
{
    if (!object.is_object())
        throw std::invalid_argument("a queue entry is not an object");
    Track track;
    track.id = text(object, "id");
    // Checked before the id goes into the stream address below.
    if (!Api::isSegment(track.id))
        throw std::invalid_argument("a queue entry's id is not a catalogue id");
    track.title = text(object, "title");
    track.artist = text(object, "artist");
    track.coverUrl = optionalText(object, "cover_url");
    track.genre = optionalText(object, "genre");
    if (object.contains("duration")) {
        // `get<int>` would quietly turn 215.5 into 215, so the type is tested first.
        if (!object["duration"].is_number_integer())
            throw std::invalid_argument("a duration is not a whole number");
        track.duration = object["duration"].get<int>();
    }
    track.streamUrl = Api::streamAddress(track.id);
    return track;
}

// `check` is one of the library's own type tests, run before `get` because `get` converts between
// number types: a format of 1.5 would otherwise read as 1.
template<typename T>
T member(const json &object, const char *key, bool (json::*check)() const noexcept)
{
    const auto found = object.find(key);
    if (found == object.end() || !((*found).*check)())
        throw std::invalid_argument(std::string("no valid \"") + key + '"');
    return found->get<T>();
}

} // namespace

QByteArray ResumeState::encode() const
{
    json tracks = json::array();
    for (const auto &track : queue)
        tracks.push_back(trackJson(track));
    const json object{
        {"format", kFormat},       {"queue", std::move(tracks)},
        {"index", index},          {"position_ms", static_cast<long long>(position.count())},
        {"playing", playing},      {"shuffle", shuffle},
        {"repeat_one", repeatOne}, {"volume", volume}};
    return QByteArray::fromStdString(object.dump());
}

std::optional<ResumeState> ResumeState::decode(const QByteArray &text, QString *why)
{
    try {
        // Tested on the raw bytes, before the parser builds a tree from them.
        if (!jsonNestingWithin(text))
            throw std::invalid_argument("nested too deep");
        const json object = json::parse(text.toStdString());
        if (!object.is_object())
            throw std::invalid_argument("not an object");
        // Comes before the other members, so a different layout is reported as such and not as a
        // missing key.
        if (member<int>(object, "format", &json::is_number_integer) != kFormat)
            throw std::invalid_argument("another format");
        ResumeState state;
        const auto tracks = object.find("queue");
        if (tracks == object.end() || !tracks->is_array())
            throw std::invalid_argument("no queue");
        for (const auto &entry : *tracks)
            state.queue.append(trackFrom(entry));
        state.index = member<int>(object, "index", &json::is_number_integer);
        // A queue of three accepts 0 to 2. An empty queue is refused whatever the index, so a
        // state saved without tracks does not load again.
        if (state.queue.isEmpty() || state.index < 0 || state.index >= state.queue.size())
            throw std::invalid_argument("the current entry is outside the queue");
        const auto position = member<long long>(object, "position_ms", &json::is_number_integer);
        if (position < 0)
            throw std::invalid_argument("a negative position");
        state.position = std::chrono::milliseconds(position);
        state.playing = member<bool>(object, "playing", &json::is_boolean);
        state.shuffle = member<bool>(object, "shuffle", &json::is_boolean);
        state.repeatOne = member<bool>(object, "repeat_one", &json::is_boolean);
        state.volume = member<double>(object, "volume", &json::is_number);
        // NaN makes both comparisons false and would pass the range test alone, hence `isfinite`.
        if (!std::isfinite(state.volume) || state.volume < 0 || state.volume > 1)
            throw std::invalid_argument("a volume outside 0..1");
        return state;
    } catch (const std::exception &error) {
        if (why)
            *why = QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

QString ResumeState::defaultPath()
{
    return AppPaths::appSupportDir() + QStringLiteral("/playback.json");
}

bool ResumeState::save(const ResumeState &state, const QString &path)
{
    // `QSaveFile` does not create directories; if this fails, the open below fails too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the content is written, on the new file that will replace the old one.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no check here: `QSaveFile` remembers a failed write, and `commit` then
    // returns false and keeps the old file.
    file.write(state.encode());
    return file.commit();
}

std::optional<ResumeState> ResumeState::load(const QString &path, QString *why)
{
    QFile file(path);
    // `why` stays untouched here, which lets a caller tell "nothing saved" from a file that could
    // not be used.
    if (!file.exists())
        return std::nullopt;
    // A state file is a few hundred bytes a track; anything far larger is not one of ours.
    constexpr qint64 kLimit = 16 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLimit) {
        if (why)
            *why = QStringLiteral("cannot be read");
        return std::nullopt;
    }
    return decode(file.readAll(), why);
}

void ResumeState::remove(const QString &path)
{
    QFile::remove(path);
}

} // namespace orvanta
