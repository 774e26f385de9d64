#pragma once

#include "api/api.h"
#include "await_sync.h"
#include "fake_engine.h"
#include "fake_server.h"
#include "player/player.h"
#include "store/offline.h"
#include "test_environment.h"

#include <memory>
#include <optional>

namespace orvanta::testing {

// What a screen model test stands on: private application directories, a memory keychain, the
// fake service as the API origin, the response cache, and the process-wide player on two fake
// engines. Signed in with the token "tok" unless asked otherwise. Create one per test function
// (in init()) and drop it in cleanup().
struct ScreenFixture
{
    enum class Session { SignedIn, SignedOut };

    TempAppDirs dirs;
    FakeServer server;
    FakeEngine *engine = nullptr;    // the primary instance
    FakeEngine *secondary = nullptr; // carries the incoming track of a blend
    std::unique_ptr<OrvantaPlayer> player;

    explicit ScreenFixture(Session session = Session::SignedIn)
    {
        installMemoryCredentialStore();
        Api::setOrigin(QUrl(server.origin()));
        awaitSync(Api::saveToken(session == Session::SignedIn ? std::optional(QStringLiteral("tok"))
                                                              : std::nullopt));
        awaitSync(Offline::init());
        auto primary = std::make_unique<FakeEngine>();
        engine = primary.get();
        auto incoming = std::make_unique<FakeEngine>();
        secondary = incoming.get();
        player = std::make_unique<OrvantaPlayer>(std::move(primary), std::move(incoming),
                                                 OrvantaPlayer::OfflineSources{});
        setPlayer(player.get());
    }
    ~ScreenFixture() { setPlayer(nullptr); }
    ScreenFixture(const ScreenFixture &) = delete;
    ScreenFixture &operator=(const ScreenFixture &) = delete;
};

} // namespace orvanta::testing
