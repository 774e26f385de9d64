// What the tests of the real root window share: the window loaded as the app shows it, over the
// fake service and a player on fake engines, and the ways to find what it shows. Each test
// program derives its test class from ShellTest and calls setUp() and tearDown() from its
// initTestCase() and cleanupTestCase().
#pragma once

#include "api/api.h"
#include "api/favorites_store.h"
#include "await_sync.h"
#include "fake_engine.h"
#include "fake_server.h"
#include "manual_wall_clock.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "qml_fixture.h"
#include "schedule/schedule_file.h"
#include "screens/home_model.h"
#include "screens/library_model.h"
#include "screens/login_form.h"
#include "screens/playlist_detail_model.h"
#include "screens/playlist_edit_model.h"
#include "screens/register_form.h"
#include "screens/schedule_model.h"
#include "services/navigation.h"
#include "services/refresh.h"
#include "services/root_bridge.h"
#include "test_environment.h"
#include "ui/qml_setup.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace orvanta::testing {

class ShellTest : public QObject
{
protected:
    std::unique_ptr<orvanta::testing::TempAppDirs> m_dirs;
    std::unique_ptr<orvanta::testing::FakeServer> m_server;
    std::unique_ptr<OrvantaPlayer> m_player;
    // The schedule screen's model, as start-up makes it, on a file in the test's settings
    // folder and a clock set by hand (Monday 14 December 2026, 09:00 UTC).
    std::unique_ptr<schedule::ScheduleFile> m_scheduleFile;
    std::unique_ptr<orvanta::testing::ManualWallClock> m_clock;
    std::unique_ptr<ScheduleModel> m_schedule;

    static QQuickItem *shellIn(QQuickItem *root, const char *name)
    {
        return orvanta::testing::QmlFixture::find(root, QString::fromLatin1(name));
    }

    // The real root window, shown at `size`.
    static std::unique_ptr<QQuickWindow> loadMain(QQmlEngine &engine, bool signedIn, QSize size)
    {
        ui::prepareEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import Orvanta\nMain {}", QUrl());
        if (!component.isReady()) {
            qWarning() << component.errorString();
            return {};
        }
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{"signedIn", signedIn}})));
        if (!window)
            return {};
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return {};
        return window;
    }

    static QQuickItem *stackOf(QQuickItem *item)
    {
        while (item && !item->inherits("QQuickStackView"))
            item = item->parentItem();
        return item;
    }

    // The stack view shown below `root` that is deepest in the tree (a page's own stack
    // before the root stack).
    static QQuickItem *visibleStackIn(QQuickItem *root)
    {
        QQuickItem *found = nullptr;
        QList<QQuickItem *> items{root};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (item->inherits("QQuickStackView") && item->isVisible())
                found = item;
            items << item->childItems();
        }
        return found;
    }

    static QQuickItem *topOf(QQuickItem *stack)
    {
        return stack->property("currentItem").value<QQuickItem *>();
    }

    static QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> items{root};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (item->objectName() == name)
                found.append(item);
            items.append(item->childItems());
        }
        return found;
    }

    // A JSON array of tracks with these ids (each its own title), as the service lists them.
    static std::string tracksJson(std::initializer_list<const char *> ids)
    {
        std::string tracks;
        for (const char *id : ids) {
            tracks += std::string(tracks.empty() ? "" : ",") + "{\"id\":\"" + id + "\",\"title\":\""
                      + id + "\",\"stream_url\":\"/api/mobile/stream/" + id + "\"}";
        }
        return "[" + tracks + "]";
    }

    // The model of type T that the screen `page` holds.
    template<typename T>
    static T *modelOf(QQuickItem *page)
    {
        return page ? page->findChild<T *>() : nullptr;
    }

    std::size_t requestsTo(const std::string &method, const std::string &path) const
    {
        std::size_t count = 0;
        for (const auto &request : m_server->requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    static QStringList namesIn(const RecordListModel *entries)
    {
        QStringList names;
        for (const auto &entry : entries->records<LibraryEntry>())
            names.append(entry.name());
        return names;
    }

    // The first item named `name` that is shown. A list's rows may carry hidden items of that
    // name (parts of a row of another kind), and a row the model has dropped stays in the list,
    // as it was, until the list lays itself out again in its next frame.
    static QQuickItem *shownNamed(QQuickItem *root, const QString &name)
    {
        const QList<QQuickItem *> named = itemsNamed(root, name);
        const auto shown = std::find_if(named.cbegin(), named.cend(),
                                        [](QQuickItem *item) { return item->isVisible(); });
        return shown == named.cend() ? nullptr : *shown;
    }

    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // A coroutine lambda's captures die with the lambda: the answer goes through a plain
    // function's parameters.
    static QCoro::Task<void> askInto(RootBridge::Dialog dialog,
                                     std::optional<RootBridge::Answer> *answer)
    {
        *answer = co_await RootBridge::instance().ask(std::move(dialog));
    }

    void setUp()
    {
        m_dirs = std::make_unique<orvanta::testing::TempAppDirs>();
        orvanta::testing::installMemoryCredentialStore();
        m_server = std::make_unique<orvanta::testing::FakeServer>();
        m_server->route("GET", "/api/mobile/home", orvanta::testing::Reply::json(200, "{}"));
        Api::setOrigin(QUrl(m_server->origin()));
        orvanta::testing::awaitSync(Offline::init());
        m_player = std::make_unique<OrvantaPlayer>(std::make_unique<FakeEngine>(),
                                                   std::make_unique<FakeEngine>(),
                                                   OrvantaPlayer::OfflineSources{});
        setPlayer(m_player.get());
        m_scheduleFile = std::make_unique<schedule::ScheduleFile>(
            m_dirs->configDir() + QStringLiteral("/schedule.json"));
        m_clock = std::make_unique<orvanta::testing::ManualWallClock>(
            QDateTime(QDate(2026, 12, 14), QTime(9, 0), QTimeZone::utc()));
        m_schedule = std::make_unique<ScheduleModel>(*m_scheduleFile, *m_clock);
        ScheduleModel::setInstance(m_schedule.get());
    }
    void tearDown()
    {
        ScheduleModel::setInstance(nullptr);
        m_schedule.reset();
        m_clock.reset();
        m_scheduleFile.reset();
        setPlayer(nullptr);
        m_server.reset();
    }
};

} // namespace orvanta::testing
