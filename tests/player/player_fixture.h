/*
 * Assembles a real player on top of fakes, so tests can drive both engines by hand and read back
 * what the player asked of them and of the service. The constructor sets up the process-wide
 * pieces first (credentials, service origin, token, offline storage, power system) and creates the
 * player last. The player is also the last member, so it is destroyed before the lists and the
 * server it may still use.
 */
#pragma once

#include "api/api.h"
#include "await_sync.h"
#include "fake_engine.h"
#include "fake_server.h"
#include "player/keep_awake.h"
#include "player/player.h"
#include "test_environment.h"

#include <QStringList>

// The service's answer to "/api/mix/next".
inline std::string transitionPlan(double startAt, double crossfade, double nextStartAt = 1.5,
                                  double rate = 1.04, double gain = 1.0)
{
    // Each arg() fills the lowest placeholder left, so the order of the calls must match the
    // numbering. Doubles are written with six significant digits: 170.4 stays 170.4, while
    // 1234.567 becomes 1234.57.
    return QStringLiteral(
               R"({"transition":{"start_at":%1,"crossfade_sec":%2,"next_start_at":%3,"playback_rate":%4,"gain":%5,"beatmatched":true}})")
        .arg(startAt)
        .arg(crossfade)
        .arg(nextStartAt)
        .arg(rate)
        .arg(gain)
        .toStdString();
}

// Counts the system calls KeepAwake makes.
class FakePowerSystem final : public orvanta::PowerSystem
{
public:
    // Not owned: both targets must outlive this object and the functions it hands out.
    QList<std::uint32_t> *flags;
    int *fullSpeedCalls;
    bool available = true;

    FakePowerSystem(QList<std::uint32_t> *f, int *c)
        : flags(f)
        , fullSpeedCalls(c)
    {
    }

    int resolveCalls = 0;

    std::variant<ExecutionStateFn, QString> resolveExecutionState() override
    {
        ++resolveCalls;
        if (!available)
            return QStringLiteral("kernel32.dll not found");
        // Copying the pointer keeps this out of the lambda, so the returned function depends only
        // on the list being alive.
        auto *sink = flags;
        return ExecutionStateFn([sink](std::uint32_t value) {
            sink->append(value);
            return 0u;
        });
    }
    std::optional<QString> allowFullSpeed() override
    {
        ++*fullSpeedCalls;
        return std::nullopt;
    }
};

// A player on two fake engines, a fake service for transition plans and private directories.
struct PlayerFixture
{
    orvanta::testing::TempAppDirs dirs;
    orvanta::testing::FakeServer service;
    QList<std::uint32_t> executionFlags;
    int fullSpeedCalls = 0;
    // Observers only: the player owns both engines, so these pointers are valid no longer than it
    // is.
    FakeEngine *primary = nullptr;
    FakeEngine *secondary = nullptr;
    QStringList offlineIds;
    std::unique_ptr<orvanta::OrvantaPlayer> player;

    PlayerFixture()
    {
        orvanta::testing::installMemoryCredentialStore();
        orvanta::Api::setOrigin(QUrl(service.origin()));
        orvanta::testing::awaitSync(orvanta::Api::saveToken(QStringLiteral("tok")));
        orvanta::testing::awaitSync(orvanta::Offline::init());
        orvanta::KeepAwake::setPowerSystem(
            std::make_unique<FakePowerSystem>(&executionFlags, &fullSpeedCalls));
        auto first = std::make_unique<FakeEngine>();
        auto second = std::make_unique<FakeEngine>();
        // Taken before the move below, which leaves first and second null.
        primary = first.get();
        secondary = second.get();
        orvanta::OrvantaPlayer::OfflineSources offline;
        // Looks the id up at call time, so a test may change offlineIds after the player exists.
        offline.has = [this](const QString &id) { return offlineIds.contains(id); };
        offline.open = [](const QString &) {
            return std::shared_ptr<orvanta::audio::ByteRangeSource>();
        };
        player = std::make_unique<orvanta::OrvantaPlayer>(std::move(first), std::move(second),
                                                          std::move(offline));
    }

    // Reads the service origin when called, so a fixture must have been constructed first;
    // track("b") then streams from the origin plus "/api/mobile/stream/b".
    static orvanta::Track track(const QString &id, int seconds = 180)
    {
        orvanta::Track t;
        t.id = id;
        t.title = "Title " + id;
        t.artist = "Artist";
        t.streamUrl = orvanta::Api::origin() + "/api/mobile/stream/" + id;
        t.duration = seconds;
        return t;
    }

    void setQueue(const QStringList &ids, int start = 0)
    {
        QList<orvanta::Track> tracks;
        for (const auto &id : ids)
            tracks << track(id);
        // Waits for the player's call to finish, not for the engine to be Ready; that follows from
        // the event loop.
        orvanta::testing::awaitSync(player->setQueue(tracks, start));
    }
};
