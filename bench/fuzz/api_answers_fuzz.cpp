// libFuzzer target for the service's answers as the client reads them: every catalogue read
// (home, playlists, one playlist, favourites, search), the transition plan, sign-in,
// registration, playlist creation and the favourite toggle, each through its real call with the
// fuzzed answer handed over by the transport seam, and the response cache file that a failed
// catalogue read falls back to. A catalogue answer that was read must read the same from the
// cache when the service fails next.
//
// Input: byte 0 picks the call (bit 7: the body is the cache file and the answer a 500),
// byte 1 the status, then the Content-Type up to the first NUL, then the body.

#include "fuzz_support.h"
#include "fuzz_transport.h"

#include "api/api.h"
#include "store/offline.h"

#include <QStringList>
#include <array>

#include <cstdlib>

using namespace orvanta;

namespace {

// The calls that take a body from the response cache when the answer is unusable.
const std::array<QString, 4> kCacheNames{QStringLiteral("home"), QStringLiteral("playlists"),
                                         QStringLiteral("playlist_42"),
                                         QStringLiteral("favorites")};

// What a read gave, in a form two reads can be compared by.
QStringList ids(const QList<Track> &tracks)
{
    QStringList out;
    for (const auto &track : tracks)
        out << track.id + u'|' + track.streamUrl + u'|' + QString::number(track.durationOrMinus());
    return out;
}

QStringList ids(const QList<Playlist> &playlists)
{
    QStringList out;
    for (const auto &playlist : playlists)
        out << playlist.id + u'|' + playlist.name + u'|' + QString::number(playlist.trackCount);
    return out;
}

// Runs the call; for the catalogue reads, what it read.
QStringList run(std::uint8_t call)
{
    using testing::awaitSync;
    switch (call % 10) {
    case 0: {
        const HomeData home = awaitSync(Api::home());
        return ids(home.myPlaylists) + ids(home.curated) + ids(home.popular) + ids(home.recent)
               + QStringList{QString::number(home.genres.size())};
    }
    case 1: return ids(awaitSync(Api::playlists()));
    case 2: {
        const PlaylistDetail detail = awaitSync(Api::playlist(QStringLiteral("42")));
        return ids(detail.tracks) << detail.name;
    }
    case 3: return ids(awaitSync(Api::favorites()));
    case 4: (void)awaitSync(Api::search(QStringLiteral("лаунж"))); break;
    case 5: (void)awaitSync(Api::transition(QStringLiteral("1"), QStringLiteral("2"))); break;
    case 6:
        (void)awaitSync(
            Api::login(QStringLiteral("a@b.c"), QStringLiteral("pw"), QStringLiteral("123456")));
        break;
    case 7:
        (void)awaitSync(Api::registerAccount(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        break;
    case 8:
        (void)awaitSync(Api::createPlaylist(QStringLiteral("Вечер"), {QStringLiteral("1")}));
        break;
    case 9: (void)awaitSync(Api::toggleFavorite(QStringLiteral("1"))); break;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpProcess();
    testing::awaitSync(Offline::init());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::array<int, 8> statuses{200, 201, 403, 401, 500, 404, 0, 200};
    const auto [selector, afterSelector] = fuzz::split(data, size);
    if (afterSelector.empty())
        return 0;
    const int status = statuses[std::uint8_t(afterSelector[0]) % statuses.size()];
    const auto [contentType, body] = fuzz::cutAtNul(afterSelector.substr(1));
    const std::uint8_t call = selector & 0x7f;
    const bool fromCache = (selector & 0x80) && call % 10 < kCacheNames.size();

    HttpResponse answer;
    answer.outcome = status ? HttpResponse::Outcome::Answered : HttpResponse::Outcome::NetworkError;
    answer.status = status;
    answer.contentType = QByteArray(contentType.data(), qsizetype(contentType.size()));
    const QByteArray bytes(body.data(), qsizetype(body.size()));
    Offline::clearCache();
    if (fromCache) {
        testing::awaitSync(Offline::saveJson(kCacheNames[call % 10], bytes));
        answer.status = 500;
    } else {
        answer.body = bytes;
    }
    fuzz::setAnswer(std::move(answer));
    QStringList fresh;
    try {
        fresh = run(call);
    } catch (const std::exception &) {
        // A refusal (unreadable record, failure, expired session) is an answer too.
        return 0;
    }
    if (fromCache || status != 200 || call % 10 >= kCacheNames.size())
        return 0;
    // A catalogue answer that was read was kept: with the service failing, the same call gives
    // the same from the cache.
    HttpResponse failing;
    failing.outcome = HttpResponse::Outcome::Answered;
    failing.status = 500;
    fuzz::setAnswer(std::move(failing));
    QStringList cached;
    try {
        cached = run(call);
    } catch (const std::exception &) {
        std::abort();
    }
    if (cached != fresh)
        std::abort();
    return 0;
}
