// libFuzzer target for the service's answers as the client reads them: every catalogue read
// (home, playlists, one playlist, favourites, search), the transition plan, sign-in,
// registration, playlist creation and the favourite toggle, each through its real call with the
// fuzzed answer handed over by the transport seam, and the response cache file that a failed
// catalogue read falls back to.
//
// Input: byte 0 picks the call (bit 7: the body is the cache file and the answer a 500),
// byte 1 the status, then the Content-Type up to the first NUL, then the body.

#include "fuzz_support.h"
#include "fuzz_transport.h"

#include "api/api.h"
#include "store/offline.h"

#include <array>
#include <cstdlib>

using namespace orvanta;

namespace {

// The calls that take a body from the response cache when the answer is unusable.
const std::array<QString, 4> kCacheNames{QStringLiteral("home"), QStringLiteral("playlists"),
                                         QStringLiteral("playlist_42"),
                                         QStringLiteral("favorites")};

void requireOrigin(const Track &track)
{
    // Every stream address is the service's: a record never sends the player elsewhere.
    if (!track.streamUrl.startsWith(Api::origin()))
        std::abort();
}

void check(const QList<Track> &tracks)
{
    for (const auto &track : tracks)
        requireOrigin(track);
}

void run(std::uint8_t call)
{
    using testing::awaitSync;
    switch (call % 10) {
    case 0: {
        const HomeData home = awaitSync(Api::home());
        check(home.popular);
        check(home.recent);
        break;
    }
    case 1: (void)awaitSync(Api::playlists()); break;
    case 2: check(awaitSync(Api::playlist(QStringLiteral("42"))).tracks); break;
    case 3: check(awaitSync(Api::favorites())); break;
    case 4: check(awaitSync(Api::search(QStringLiteral("лаунж"))).tracks); break;
    case 5:
        if (const auto plan = awaitSync(Api::transition(QStringLiteral("1"), QStringLiteral("2"))))
            if (plan->gain > 1)
                std::abort();
        break;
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
    try {
        run(call);
    } catch (const std::exception &) {
        // A refusal (unreadable record, failure, expired session) is an answer too.
    }
    return 0;
}
