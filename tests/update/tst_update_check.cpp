/*
 * Drives the update checker end to end against a local fake HTTP server: a check fetches the
 * version answer, may download an installer with its detached signature, asks through a dialog,
 * verifies and hands the program to a launcher. The real platform verifier runs on fixture files,
 * while the launcher only records and the dialog driver answers in place of the user interface.
 * Each test gets a fresh set of these from init(), sets the routes and the dialog answer it needs
 * before starting a check, then looks at the requests, dialogs, notices, stored preferences and
 * files left behind. Asynchronous work is awaited, or polled with the event loop running when the
 * test must act in the middle of it.
 */
#include "api/api.h"
#include "await_sync.h"
#include "fake_server.h"
#include "services/root_bridge.h"
#include "store/preferences.h"
#include "test_environment.h"
#include "update/update_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::Reply;
using Answer = RootBridge::Answer;

namespace {

const QString kFixtures = QStringLiteral(ORVANTA_SIGNATURE_FIXTURES);
const QString kPublisher = QStringLiteral("Orvanta Test Publisher");
const QString kInstallFailed = QStringLiteral("Не удалось запустить установку");
const QString kDownloadFailed = QStringLiteral("Не удалось скачать обновление");
// What a folder closed to everyone but its owner (0700) grants nobody.
constexpr QFileDevice::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                             | QFile::ReadOther | QFile::WriteOther
                                             | QFile::ExeOther;

// JSON written with single quotes, for legible tables.
QByteArray j(const char *text)
{
    // The swap covers each single quote in the text, so a table row can't hold an apostrophe
    // inside a JSON string.
    return QByteArray(text).replace('\'', '"');
}

// Reads the whole file as raw bytes. A file that can't be opened gives an empty string rather than
// a failure, so a missing fixture shows up later as an empty body or a failed comparison.
std::string readFixture(const QString &name)
{
    QFile file(kFixtures + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A plain string becomes a full reply; tests that need a slow, cut or length-less answer set the
// further fields on the returned value before routing it.
Reply body(std::string data, int status = 200)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(data);
    return reply;
}

// Fills the body with a repeating alphabet, so index 27 holds 'b' because 27 % 26 is 1. The
// content is never a valid installer; it serves the tests that stop at the download.
std::string bigBody(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

// Replaces the real start of an installer, so no fixture script is ever run. The calls and
// programs lists grow together, which lets the same index describe one start in both.
struct RecordingLauncher final : InstallerLauncher
{
    QList<QPair<QString, QStringList>> calls;
    QList<QByteArray> programs; // the bytes each start would have run
    // What start() reports back. Setting it to false plays a system that refuses to run the
    // program, while the call itself is still recorded.
    bool result = true;
    bool start(const QString &program, const QStringList &arguments) override
    {
        calls.append({program, arguments});
        // The bytes are read during the call, because the file at that path may be changed or
        // removed afterwards. An unreadable program still adds an empty entry, keeping the two
        // lists in step.
        QFile file(program);
        programs.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        return result;
    }
};

// The platform verifier whose first verification, once it has read and judged the file, waits
// until the test lets it answer: a slow hash, during which anything may happen to the path.
struct GatedVerifier final : InstallerVerifier
{
    // Must be set before the first verify() call, since both methods forward to it without a null
    // check.
    std::shared_ptr<const InstallerVerifier> inner;
    // The two semaphores form a handshake: the verifying thread releases entered and then blocks
    // on released, while the test watches the first and releases the second. They are mutable
    // because verify() is const in the interface.
    mutable QSemaphore entered;
    mutable QSemaphore released;
    mutable std::atomic<bool> first{true};
    codesign::Verdict verify(const QString &installer) const override
    {
        const auto verdict = inner->verify(installer);
        // The atomic exchange lets exactly one call see true, even if two threads arrive together.
        // Later calls skip the gate, so a single release by the test is enough.
        if (first.exchange(false)) {
            entered.release();
            released.acquire();
        }
        return verdict;
    }
    QString detachedSuffix() const override { return inner->detachedSuffix(); }
};

// Stands in for the QML root: records the dialogs asked for and answers them as told.
class DialogDriver : public QObject
{
public:
    // A copy of what was asked for, kept after the dialog has closed. The progress object belongs
    // to someone else, so it is held by a QPointer, which turns null when that object is
    // destroyed.
    struct Shown
    {
        int id = 0;
        QString title;
        QString text;
        QStringList buttons;
        bool dismissible = true;
        QPointer<DialogProgress> progress;
    };
    QList<Shown> shown;
    QStringList notices;
    // The answer to give a dialog (by its button's label, "" to dismiss), or nothing to leave
    // it open.
    std::function<std::optional<QString>(const Shown &)> answer = [](const Shown &) {
        return std::optional<QString>(QString());
    };

    // Attaching comes before the connections, and both use this object as the context, so the
    // connections end with the driver although the bridge is a singleton that lives on.
    DialogDriver()
    {
        auto &root = RootBridge::instance();
        root.attach(this);
        connect(&root, &RootBridge::noticeRequested, this,
                [this](const QString &text) { notices.append(text); });
        connect(&root, &RootBridge::dialogRequested, this,
                [this](int id, const QString &title, const QString &text,
                       const QVariantList &buttons, bool dismissible, DialogProgress *progress) {
                    // Only the labels are kept from the buttons here; the numeric answer of each
                    // one is looked up again below, once the label to press is known.
                    Shown dialog{id, title, text, {}, dismissible, progress};
                    for (const auto &button : buttons)
                        dialog.buttons.append(
                            button.toMap().value(QStringLiteral("label")).toString());
                    // Recorded before the answer callback runs, so a dialog that is left open is
                    // already listed for the test to find and answer by its id.
                    shown.append(dialog);
                    if (progress) // closed from C++ as the view does it
                        connect(progress, &DialogProgress::closeRequested, this, [id] {
                            RootBridge::instance().answerDialog(id, int(Answer::Dismissed));
                        });
                    // The callback runs inside the signal, so it may also connect to the progress
                    // object, as manualUpdate() and manualCancel() do, before any later progress
                    // is reported.
                    const auto label = answer(dialog);
                    if (!label)
                        return;
                    // A label that matches no button falls back to Dismissed. Asking for "Позже"
                    // on a dialog that offers only "Установить" therefore closes it without
                    // installing, which the compulsory rows of automaticCheck() depend on.
                    int result = int(Answer::Dismissed);
                    for (const auto &button : buttons) {
                        const auto entry = button.toMap();
                        if (entry.value(QStringLiteral("label")).toString() == *label)
                            result = entry.value(QStringLiteral("answer")).toInt();
                    }
                    // Queued, so the answer arrives after the code that raised the dialog has
                    // returned to the event loop, as a real click would. Answering at once would
                    // come back into the bridge in the middle of its own signal.
                    QMetaObject::invokeMethod(
                        this, [id, result] { RootBridge::instance().answerDialog(id, result); },
                        Qt::QueuedConnection);
                });
    }
    // The bridge is a singleton and would otherwise keep the address of a destroyed root into the
    // next test.
    ~DialogDriver() override { RootBridge::instance().attach(nullptr); }
};

} // namespace

// The fixture members are rebuilt for each test function and each data row, as QTest calls init()
// and cleanup() around every one of them. A test that needs another configuration replaces m_check
// before it starts anything.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<DialogDriver> m_driver;
    std::shared_ptr<RecordingLauncher> m_launcher;
    std::unique_ptr<UpdateCheck> m_check;

    // The default running build is 119, so an announced build 120 is newer by one. The launcher
    // pointer is copied into the configuration, which is why init() has to create the launcher
    // before calling this. The five-second limit is generous for a local server; the timeout tests
    // shorten it.
    UpdateConfig config(const QString &runningBuild = QStringLiteral("119"))
    {
        UpdateConfig c;
        c.runningBuild = runningBuild;
        c.runningVersion = QStringLiteral("0.1.0");
        // As start-up makes it, with the test root as the configured anchor.
        c.verifier = makePlatformVerifier(kPublisher, QStringList{kFixtures + "/ca.pem"});
        c.launcher = m_launcher;
        c.responseTimeLimit = 5s;
        return c;
    }

    // The signature is served at this address plus ".p7s", so the two routes in serveInstaller()
    // have to keep the same stem.
    std::string installerUrl() const { return m_server->origin().toStdString() + "/setup"; }

    // The version answer: this system's member with the given fields (none: no member).
    void announce(std::optional<nlohmann::json> member, std::string notes = {})
    {
        // The notes sit at the top level, beside the platform member and not inside it. The
        // member's key comes from the checker itself, so these answers fit whichever system the
        // tests run on.
        nlohmann::json answer = {{"notes", notes}};
        if (member)
            answer[UpdateCheck::platformMember().toStdString()] = *member;
        m_server->route("GET", "/api/mobile/version", Reply::json(200, answer.dump()));
    }
    // The address is taken from the running server, so this can be called only after init() has
    // created it. A min_build of 0 leaves the update optional for running build 119.
    nlohmann::json build(qint64 latest, qint64 minBuild = 0, std::string version = "2.0")
    {
        return {{"latest_build", latest},
                {"latest_version", version},
                {"min_build", minBuild},
                {"setup_url", installerUrl()}};
    }
    // An empty signature name sets no route for the signature, which is how the missing-signature
    // case is made. Routes can be set again during a test to change what a later download would
    // get.
    void serveInstaller(const QString &script = QStringLiteral("installer.sh"),
                        const QString &signature = QStringLiteral("installer.sh.p7s"))
    {
        m_server->route("GET", "/setup", body(readFixture(script)));
        if (!signature.isEmpty())
            m_server->route("GET", "/setup.p7s", body(readFixture(signature)));
    }
    // Counts exact path matches among the requests received so far, so a request for "/setup.p7s"
    // is not counted as one for "/setup".
    std::size_t requestsTo(const std::string &path) const
    {
        const auto all = m_server->requests();
        return std::size_t(
            std::count_if(all.begin(), all.end(), [&](const auto &r) { return r.path == path; }));
    }
    // Lists plain files, hidden ones included, so a leftover partial download shows up whatever
    // its name. Folders are not listed, so this says nothing about the folder a verified copy is
    // placed in.
    QStringList appFiles() const
    {
        return QDir(m_dirs->appSupportDir()).entryList(QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    // The temporary folders come first, so that what follows already works inside them. A token is
    // stored on purpose: without one, the checks that no request carries an Authorization header
    // would pass for the wrong reason.
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::installMemoryCredentialStore();
        m_server = std::make_unique<FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        awaitSync(Api::saveToken(QStringLiteral("secret-token")));
        m_driver = std::make_unique<DialogDriver>();
        m_launcher = std::make_shared<RecordingLauncher>();
        m_check = std::make_unique<UpdateCheck>(config());
    }
    // Taken down in the reverse order of use: the checker goes first, while the dialogs, server
    // and folders it may still touch exist. The launcher is left to be replaced by the next
    // init().
    void cleanup()
    {
        m_check.reset();
        m_driver.reset();
        m_server.reset();
        m_dirs.reset();
    }

    void forThisPlatform_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("latest");
        QTest::addColumn<qint64>("minBuild");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("notes");
        QTest::newRow("all fields")
            << j("{'linux':{'latest_build':120,'latest_version':'1.2','min_build':3,"
                 "'setup_url':'https://x/s'},'notes':'n'}")
            << qint64(120) << qint64(3) << "1.2"
            << "https://x/s"
            << "n";
        QTest::newRow("no member") << j("{'notes':'n'}") << qint64(0) << qint64(0) << ""
                                   << ""
                                   << "n";
        QTest::newRow("member not an object") << j("{'linux':[1]}") << qint64(0) << qint64(0) << ""
                                              << ""
                                              << "";
        // Fractions are cut towards zero: 120.9 gives 120, and -1.5 gives -1, where rounding down
        // would give -2.
        QTest::newRow("numbers truncated") << j("{'linux':{'latest_build':120.9,'min_build':-1.5}}")
                                           << qint64(120) << qint64(-1) << ""
                                           << ""
                                           << "";
        // Neither value is usable: one is a string although it reads as a number, the other is far
        // beyond what 64 bits can hold. Both become 0, the same as a missing field, instead of
        // failing the whole answer.
        QTest::newRow("text numbers count as missing")
            << j("{'linux':{'latest_build':'120','min_build':1e300}}") << qint64(0) << qint64(0)
            << ""
            << ""
            << "";
        QTest::newRow("notes only at the top")
            << j("{'linux':{'notes':'inner'}}") << qint64(0) << qint64(0) << ""
            << ""
            << "";
        QTest::newRow("the windows member is not this system's")
            << j("{'windows':{'latest_build':120,'setup_url':'https://x/s.exe'}}") << qint64(0)
            << qint64(0) << ""
            << ""
            << "";
    }
    // The platform name is passed in as "linux" rather than asked of the system, so the rows,
    // including the one with a windows member, mean the same on any machine.
    void forThisPlatform()
    {
        QFETCH(QByteArray, answer);
        const auto info = UpdateCheck::forThisPlatform(nlohmann::json::parse(answer.toStdString()),
                                                       QStringLiteral("linux"));
        QTEST(info.latestBuild, "latest");
        QTEST(info.minBuild, "minBuild");
        QTEST(info.latestVersion, "version");
        QTEST(info.url, "url");
        QTEST(info.notes, "notes");
    }

    void buildNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::newRow("whole number") << "119" << qint64(119);
        // Text that is not wholly a number counts as 0, not as its leading digits, so "1.2" does
        // not become build 1. Zero is lower than any announced build in these tables, which makes
        // such a program look out of date.
        QTest::newRow("dotted") << "1.2" << qint64(0);
        QTest::newRow("word") << "dev" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }
    void buildNumber()
    {
        QFETCH(QString, text);
        QTEST(UpdateCheck::buildNumber(text), "number");
    }

    // The automatic check's decisions. The ready dialog is left with "Позже".
    void automaticCheck_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("member"); // empty: no member
        QTest::addColumn<int>("skipped");       // -1: none
        QTest::addColumn<bool>("autoOn");
        QTest::addColumn<QStringList>("buttons"); // of the ready dialog; empty: none shown
        const QStringList later = {"Позже", "Установить"};
        const QStringList installOnly = {"Установить"};
        QTest::newRow("no member") << "119" << QByteArray() << -1 << true << QStringList();
        QTest::newRow("running is the latest")
            << "120" << j("{'latest_build':120}") << -1 << true << QStringList();
        QTest::newRow("newer, skipped")
            << "119" << j("{'latest_build':120}") << 120 << true << QStringList();
        QTest::newRow("newer") << "119" << j("{'latest_build':120}") << -1 << true << later;
        // A skip holds for one build number only. Build 118 was skipped and 120 is announced, so
        // the dialog appears, whereas a stored 120 in the row above the plain "newer" one
        // suppresses it.
        QTest::newRow("another build skipped")
            << "119" << j("{'latest_build':120}") << 118 << true << later;
        QTest::newRow("compulsory although skipped")
            << "119" << j("{'latest_build':120,'min_build':120}") << 120 << true << installOnly;
        // "dev" counts as build 0, which is below both the latest build 1 and the minimum 1, so
        // the update is offered and is compulsory.
        QTest::newRow("running build not a number")
            << "dev" << j("{'latest_build':1,'min_build':1}") << -1 << true << installOnly;
        // The setting wins over min_build: with automatic updates off, the test expects not even
        // the version request to be sent.
        QTest::newRow("automatic updates off, compulsory")
            << "119" << j("{'latest_build':120,'min_build':120}") << -1 << false << QStringList();
        // The address is present but empty, so the test doesn't fill one in. The build is newer,
        // yet there is nothing to download and the automatic path stays silent.
        QTest::newRow("no installer address")
            << "119" << j("{'latest_build':120,'setup_url':''}") << -1 << true << QStringList();
    }
    void automaticCheck()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, member);
        QFETCH(int, skipped);
        QFETCH(bool, autoOn);
        QFETCH(QStringList, buttons);
        m_check = std::make_unique<UpdateCheck>(config(running));
        if (member.isEmpty()) {
            announce(std::nullopt);
        } else {
            auto fields = nlohmann::json::parse(member.toStdString());
            // Only a missing address is filled in. The server's port is known only at run time, so
            // the table can't hold the real one.
            if (!fields.contains("setup_url"))
                fields["setup_url"] = installerUrl();
            announce(fields, "notes");
        }
        serveInstaller();
        // -1 leaves the preference unset, which is a different starting state from a stored
        // number.
        if (skipped >= 0)
            Preferences::setValue(PrefKey::skippedBuild, skipped);
        awaitSync(m_check->setAuto(autoOn));
        m_driver->answer = [](const auto &) { return std::optional<QString>("Позже"); };

        QObject screen;
        awaitSync(m_check->run(&screen));

        // The installer is downloaded before the dialog appears, and not at all when none is due.
        // A suppressed update therefore costs at most the version request.
        QCOMPARE(requestsTo("/setup"), buttons.isEmpty() ? 0u : 1u);
        QCOMPARE(requestsTo("/api/mobile/version"), autoOn ? 1u : 0u);
        // Covers the installer and signature downloads as well as the version request: the token
        // saved in init() must not travel with any of them.
        for (const auto &request : m_server->requests())
            QVERIFY2(!request.header("Authorization"), request.path.c_str());
        QCOMPARE(m_driver->shown.size(), buttons.isEmpty() ? 0 : 1);
        QVERIFY(m_driver->notices.isEmpty());
        QVERIFY(!m_check->busy());
        // Without a dialog the list is empty, and first() below would be invalid.
        if (buttons.isEmpty())
            return;
        const auto &ready = m_driver->shown.first();
        QCOMPARE(ready.title, QStringLiteral("Обновление готово"));
        QCOMPARE(ready.buttons, buttons);
        // One button means a compulsory update, which can't be closed from outside; with "Позже"
        // present the dialog can be.
        QCOMPARE(ready.dismissible, buttons.size() > 1);
        // The announcement carried the text "notes", so this shows that the automatic dialog
        // leaves the release notes out.
        QVERIFY(!ready.text.contains(QStringLiteral("notes")));
        QVERIFY(m_launcher->calls.isEmpty());
    }

    // The ready dialog's answers: "Позже" remembers the build, "Установить" starts the
    // installer with the four switches in order, closing it otherwise stores nothing.
    void readyDialog_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("storedSkip");
        QTest::addColumn<bool>("started");
        QTest::newRow("later") << "Позже"
                               << "2.0" << 120 << false;
        QTest::newRow("install") << "Установить"
                                 << "2.0" << -1 << true;
        // An empty label matches no button, so the driver sends Dismissed. The row also leaves the
        // version empty, which exercises the wording without a number.
        QTest::newRow("closed outside") << ""
                                        << "" << -1 << false;
    }
    void readyDialog()
    {
        QFETCH(QString, press);
        QFETCH(QString, version);
        QFETCH(int, storedSkip);
        QFETCH(bool, started);
        announce(build(120, 0, version.toStdString()));
        serveInstaller();
        m_driver->answer = [press](const auto &) { return std::optional<QString>(press); };
        QObject screen;
        awaitSync(m_check->run(&screen));
        QCOMPARE(m_driver->shown.size(), 1);
        QVERIFY(m_driver->shown.first().text.startsWith(
            version.isEmpty() ? QStringLiteral("Новая версия скачана\n\n")
                              : QStringLiteral("Версия 2.0 скачана\n\n")));
        // The default of -1 is returned when nothing is stored, so the same comparison covers both
        // a remembered build and no skip at all.
        QCOMPARE(Preferences::value(PrefKey::skippedBuild, -1).toInt(), storedSkip);
        if (started) {
            // Polled, because the start may come after run() has finished.
            QTRY_COMPARE(m_launcher->calls.size(), 1);
            // A verified copy beside the download, in a folder of its own.
            const QFileInfo program(m_launcher->calls.first().first);
            QCOMPARE(program.fileName(), QFileInfo(UpdateCheck::installerPath()).fileName());
            // The folder's path begins with the full path of the download followed by a dash,
            // which makes it a neighbour of the downloaded file. The file inside keeps the
            // download's name.
            QVERIFY(program.absolutePath().startsWith(UpdateCheck::installerPath() + u'-'));
            QCOMPARE(m_launcher->calls.first().second,
                     QStringList({"/SILENT", "/FORCECLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS",
                                  "/NOCANCEL"}));
            QVERIFY(program.isExecutable());
        } else {
            // Lets the event loop run once, so that a start still waiting in the queue would be
            // recorded before the check that there was none.
            QTest::qWait(0);
            QVERIFY(m_launcher->calls.isEmpty());
        }
        QVERIFY(m_driver->notices.isEmpty());
    }

    // The manual check's decisions; the dialog is answered "Не сейчас".
    void manualCheck_data()
    {
        QTest::addColumn<QByteArray>("answer"); // the whole body
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("autoOn");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("dialogText"); // empty: no dialog
        const QString explanation = QStringLiteral(
            "Приложение скачает обновление и запустит установку. Оно закроется на несколько "
            "секунд и откроется снова. Данные, вход и скачанная музыка сохранятся.");
        QTest::newRow("service fails")
            << QByteArray("{}") << 500 << true << "Не удалось проверить обновления"
            << "";
        QTest::newRow("not an object")
            << QByteArray("[1]") << 200 << true << "Не удалось проверить обновления"
            << "";
        // An answer without this system's member is a valid one meaning there is nothing newer,
        // unlike the two rows above it, which count as failures.
        QTest::newRow("no member")
            << j("{'notes':'n'}") << 200 << true << "У вас последняя версия — 0.1.0"
            << "";
        QTest::newRow("running is the latest") << j("{'linux':{'latest_build':119}}") << 200 << true
                                               << "У вас последняя версия — 0.1.0"
                                               << "";
        QTest::newRow("newer with notes")
            << j("{'linux':{'latest_build':120,'latest_version':'2.0'},'notes':'Новое'}") << 200
            << true << ""
            << "Версия 2.0\n\nНовое\n\n" + explanation;
        // Build 119 is below min_build 200, which would make the automatic dialog compulsory. Here
        // the dialog must still have both buttons and be dismissible, because the user asked for
        // the check.
        QTest::newRow("no version text, automatic updates off, min_build ignored")
            << j("{'linux':{'latest_build':120,'min_build':200}}") << 200 << false << ""
            << "Доступно обновление приложения\n\n" + explanation;
    }
    void manualCheck()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(bool, autoOn);
        QFETCH(QString, notice);
        QFETCH(QString, dialogText);
        m_server->route("GET", "/api/mobile/version", Reply::json(status, answer.toStdString()));
        awaitSync(m_check->setAuto(autoOn));
        // Stored before the check, so the final value of 120 has two origins. Rows without a
        // dialog must leave it alone; in the rows with one, the manual check forgets the skip and
        // "Не сейчас" stores the announced 120 again.
        Preferences::setValue(PrefKey::skippedBuild, 120);
        m_driver->answer = [](const auto &) { return std::optional<QString>("Не сейчас"); };
        QObject screen;
        awaitSync(m_check->checkNow(&screen));

        QCOMPARE(m_driver->notices, notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(m_driver->shown.size(), dialogText.isEmpty() ? 0 : 1);
        QCOMPARE(Preferences::value(PrefKey::skippedBuild).toInt(), 120); // kept, or stored again
        QVERIFY(!m_server->requests().front().header("Authorization"));
        if (dialogText.isEmpty())
            return;
        const auto &dialog = m_driver->shown.first();
        QCOMPARE(dialog.title, QStringLiteral("Есть новая версия"));
        QCOMPARE(dialog.text, dialogText);
        QCOMPARE(dialog.buttons, QStringList({"Не сейчас", "Обновить"}));
        QVERIFY(dialog.dismissible);
    }

    // A manual check forgets an earlier skip; closing its dialog stores nothing.
    void manualCheckForgetsTheSkip()
    {
        announce(build(120));
        Preferences::setValue(PrefKey::skippedBuild, 120);
        QObject screen;
        // The driver's default answer dismisses the dialog, so nothing stores the skip again after
        // the check has dropped it.
        awaitSync(m_check->checkNow(&screen));
        QCOMPARE(m_driver->shown.size(), 1);
        QVERIFY(!Preferences::contains(PrefKey::skippedBuild));
    }

    // "Обновить": the progress dialog, the download, the installer started; the dialog closes.
    void manualUpdate()
    {
        announce(build(120));
        m_server->route("GET", "/setup", body(readFixture("installer.sh")));
        m_server->route("GET", "/setup.p7s", body(readFixture("installer.sh.p7s")));
        QList<QPair<double, QString>> seen;
        // Handles two dialogs in turn. The offer has no progress object and gets "Обновить"; the
        // progress dialog is left open, so that its closing has to come from the checker.
        m_driver->answer = [&](const DialogDriver::Shown &dialog) -> std::optional<QString> {
            if (dialog.progress) {
                connect(dialog.progress, &DialogProgress::changed, this,
                        [&seen, p = dialog.progress] {
                            seen.append({p->value(), p->status()});
                        });
                // The starting state is read directly, so the first entry is the text shown before
                // any bytes arrive. The connection above adds one entry for each later change.
                seen.append({dialog.progress->value(), dialog.progress->status()});
                return std::nullopt;
            }
            return QStringLiteral("Обновить");
        };
        QObject screen;
        awaitSync(m_check->checkNow(&screen));
        // Both waits keep the event loop running, so the test holds whether the download ends
        // within checkNow() or goes on after it returns.
        QTRY_COMPARE(m_launcher->calls.size(), 1);
        QTRY_VERIFY(!m_check->busy());
        QCOMPARE(m_driver->shown.size(), 2);
        const auto &progress = m_driver->shown.at(1);
        QCOMPARE(progress.title, QStringLiteral("Загрузка 2.0"));
        QCOMPARE(progress.buttons, QStringList{"Отмена"});
        QVERIFY(!progress.dismissible);
        QCOMPARE(progress.text,
                 QStringLiteral("Музыка продолжает играть — можно не ждать у экрана."));
        // One entry comes from the opening of the dialog, so a second proves that at least one
        // change was reported.
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.first().second, QStringLiteral("Соединяемся с сервером…"));
        QCOMPARE(seen.last().second, QStringLiteral("Скачано 100%"));
        QVERIFY(m_driver->notices.isEmpty());
    }

    void progressText_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << 0.0 << "Соединяемся с сервером…";
        // 0.125 is 12.5 per cent and rounds up to 13, while 0.1249 is 12.49 and rounds down to 12.
        // Zero has its own text instead of "0%".
        QTest::newRow("half up") << 0.125 << "Скачано 13%";
        QTest::newRow("below half") << 0.1249 << "Скачано 12%";
        QTest::newRow("all") << 1.0 << "Скачано 100%";
    }
    void progressText()
    {
        QFETCH(double, progress);
        QTEST(UpdateCheck::progressText(progress), "text");
    }

    // Cancel mid-body: the dialog closes, the partial file is gone, no notice, nothing started.
    void manualCancel()
    {
        // Eight mebibytes leave plenty still to arrive when the first chunk is reported, so the
        // cancel lands in the middle of the body.
        m_server->route("GET", "/setup", body(bigBody(8 * 1024 * 1024)));
        m_driver->answer = [](const DialogDriver::Shown &dialog) -> std::optional<QString> {
            if (!dialog.progress)
                return std::nullopt;
            // Pressed once the first chunk has arrived.
            QObject::connect(dialog.progress, &DialogProgress::changed, dialog.progress,
                             [p = dialog.progress, id = dialog.id] {
                                 if (p->value() > 0)
                                     RootBridge::instance().answerDialog(
                                         id, int(RootBridge::Answer::No));
                             });
            return std::nullopt;
        };
        awaitSync(m_check->downloadAndInstall(QString::fromStdString(installerUrl()), "2.0"));
        QCOMPARE(m_driver->shown.size(), 1);
        QVERIFY(m_driver->notices.isEmpty());
        QVERIFY(m_launcher->calls.isEmpty());
        // Neither the finished name nor a partial file may remain after a cancel.
        QCOMPARE(appFiles(), QStringList());
        QVERIFY(!m_check->busy());
    }

    // Manual path failures: each says "Не удалось скачать обновление" and leaves no file.
    void manualDownloadFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("shortBody");
        QTest::addColumn<bool>("emptyUrl");
        QTest::newRow("status 404") << 404 << false << false;
        // 206 is a success code for part of a file, so it must be refused even though its body
        // arrives whole; taking it would pass off a fragment as the installer.
        QTest::newRow("status 206") << 206 << false << false;
        QTest::newRow("body shorter than announced") << 200 << true << false;
        QTest::newRow("empty address") << 200 << false << true;
    }
    void manualDownloadFails()
    {
        QFETCH(int, status);
        QFETCH(bool, shortBody);
        QFETCH(bool, emptyUrl);
        Reply reply = body(bigBody(600 * 1024), status);
        // The connection is cut after 300 of the 600 KiB, so the headers and first half look good
        // and the fault shows only at the end.
        if (shortBody)
            reply.dropAfterBytes = 300 * 1024;
        m_server->route("GET", "/setup", reply);
        m_driver->answer = [](const auto &) { return std::nullopt; };
        awaitSync(m_check->downloadAndInstall(
            emptyUrl ? QString() : QString::fromStdString(installerUrl()), QString()));
        QCOMPARE(m_driver->shown.size(), 1);
        // The version passed in is empty, so the title has no number; manualUpdate() shows the
        // other form, "Загрузка 2.0". Even an empty address opens the dialog before the failure is
        // announced.
        QCOMPARE(m_driver->shown.first().title, QStringLiteral("Загрузка обновления"));
        QCOMPARE(m_driver->notices, QStringList{kDownloadFailed});
        QVERIFY(m_launcher->calls.isEmpty());
        QCOMPARE(appFiles(), QStringList());
    }

    // While the quiet path's ready dialog is open, "Обновить" says a download is running.
    void busyAcrossPaths()
    {
        announce(build(120));
        serveInstaller();
        m_driver->answer = [](const auto &) { return std::nullopt; }; // leave it open
        QObject screen;
        // Started but not awaited, because the run can't end while its dialog is open. The screen
        // object is declared first and so outlives the task.
        auto running = m_check->run(&screen);
        QTRY_COMPARE(m_driver->shown.size(), 1);
        QVERIFY(m_check->busy());
        awaitSync(m_check->downloadAndInstall(QString::fromStdString(installerUrl()), "2.0"));
        QCOMPARE(m_driver->notices, QStringList{"Обновление уже загружается"});
        QCOMPARE(m_driver->shown.size(), 1);
        // The dialog was left open by the driver, so it is closed here by hand; without this the
        // await below would never return.
        RootBridge::instance().answerDialog(m_driver->shown.first().id, int(Answer::Dismissed));
        awaitSync(std::move(running));
        QVERIFY(!m_check->busy());
    }

    // The download itself.
    void fetchWithoutLength()
    {
        Reply reply = body(bigBody(700 * 1024));
        // With no announced length there is no total to divide by, so the progress callback is
        // never called, yet the file must still arrive complete.
        reply.omitContentLength = true;
        m_server->route("GET", "/setup", reply);
        int progressCalls = 0;
        const auto file = awaitSync(m_check->fetchToFile(QString::fromStdString(installerUrl()),
                                                         [&](double) { ++progressCalls; }));
        QVERIFY(file);
        QCOMPARE(QFileInfo(*file).size(), 700 * 1024);
        QCOMPARE(progressCalls, 0);
    }

    void fetchRemovesEarlierFiles()
    {
        const QString installer = UpdateCheck::installerPath();
        QVERIFY(QDir().mkpath(QFileInfo(installer).absolutePath()));
        // The three names a previous download can leave behind: the installer, its partial file
        // and its signature.
        for (const QString &path : {installer, installer + ".part", installer + ".p7s"}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        // The server fails on purpose. The old files must be gone even so, which shows that
        // clearing them doesn't wait for a successful answer.
        m_server->route("GET", "/setup", body("", 500));
        QVERIFY(!awaitSync(m_check->fetchToFile(QString::fromStdString(installerUrl()))));
        QCOMPARE(appFiles(), QStringList());
    }

    void fetchWaitsAtMostTheResponseLimit()
    {
        auto c = config();
        c.responseTimeLimit = 150ms;
        m_check = std::make_unique<UpdateCheck>(c);
        Reply slow = body("late");
        // Ten times the 150 ms limit, so a slow machine doesn't blur which of the two comes first.
        slow.delay = 1500ms;
        m_server->route("GET", "/setup", slow);
        QVERIFY(!awaitSync(m_check->fetchToFile(QString::fromStdString(installerUrl()))));
        QCOMPARE(appFiles(), QStringList());
    }

    // A body that stops arriving ends the download after the response limit of silence: the
    // manual path says so, and a later check may try again.
    void stalledInstallerDownloadFails()
    {
        auto c = config();
        c.responseTimeLimit = 400ms;
        m_check = std::make_unique<UpdateCheck>(c);
        Reply stalled = body(bigBody(200'000));
        // A quarter of the body arrives and then the connection stays open in silence. Unlike the
        // cut connection in manualDownloadFails(), nothing signals the end, so only the 400 ms
        // limit can finish it.
        stalled.holdAfterBytes = 50'000;
        m_server->route("GET", "/setup", stalled);
        m_driver->answer = [](const auto &) { return std::nullopt; };
        awaitSync(m_check->downloadAndInstall(QString::fromStdString(installerUrl()), "2.0"));
        QCOMPARE(m_driver->notices, QStringList{kDownloadFailed});
        QVERIFY(!m_check->busy());
        QVERIFY(m_launcher->calls.isEmpty());
        QCOMPARE(appFiles(), QStringList());
    }

    // Only an installer whose signature verifies and names the publisher is started.
    void installOnlyVerified_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("started");
        QTest::newRow("signed by the publisher") << "installer.sh"
                                                 << "installer.sh.p7s" << true;
        QTest::newRow("another publisher") << "installer-other.sh"
                                           << "installer-other.sh.p7s" << false;
        QTest::newRow("tampered") << "installer-tampered.sh"
                                  << "installer-tampered.sh.p7s" << false;
        // The installer itself is good here, but without a signature it must be refused. The
        // notice is the one for a failed installation, not for a failed download.
        QTest::newRow("signature missing") << "installer.sh"
                                           << "" << false;
        QTest::newRow("no code-signing usage") << "installer-noeku.sh"
                                               << "installer-noeku.sh.p7s" << false;
        QTest::newRow("self-signed") << "installer-self.sh"
                                     << "installer-self.sh.p7s" << false;
    }
    void installOnlyVerified()
    {
        QFETCH(QString, script);
        QFETCH(QString, signature);
        QFETCH(bool, started);
        serveInstaller(script, signature);
        // The driver's default answer dismisses the progress dialog, and the good installer is
        // still expected to start. Cancelling takes the answer No, as in manualCancel().
        awaitSync(m_check->downloadAndInstall(QString::fromStdString(installerUrl()), "2.0"));
        QCOMPARE(m_launcher->calls.size(), started ? 1 : 0);
        QCOMPARE(m_driver->notices, started ? QStringList() : QStringList{kInstallFailed});
        // What starts is a verified copy, executable, in a folder of its own; the download
        // itself never becomes executable.
        QVERIFY(!QFileInfo(UpdateCheck::installerPath()).isExecutable());
        if (started) {
            const QFileInfo program(m_launcher->calls.first().first);
            QVERIFY(program.isExecutable());
            // Compares what the launcher read at the start with the fixture, so the verified copy
            // must be byte for byte the file that was served.
            QCOMPARE(m_launcher->programs.first(), QByteArray::fromStdString(readFixture(script)));
            // Masking with the group and other bits leaves only what outsiders may do, and that
            // must be nothing. Otherwise another account could reach the copy between its
            // verification and its start.
            QCOMPARE(QFile::permissions(program.absolutePath()) & kOthers,
                     QFileDevice::Permissions());
        }
        QCOMPARE(QFile::permissions(m_dirs->appSupportDir()) & kOthers, QFileDevice::Permissions());
    }

    // "Обновить" pressed while the installer the ready dialog accepted is being verified: the
    // quiet path is still busy, so no second download replaces it, and what starts is what was
    // verified.
    void installerCannotBeReplacedWhileVerified_data()
    {
        QTest::addColumn<bool>("byDownload");
        QTest::newRow("a second download") << true;
        QTest::newRow("the file replaced at its path") << false;
    }
    void installerCannotBeReplacedWhileVerified()
    {
        QFETCH(bool, byDownload);
        auto gate = std::make_shared<GatedVerifier>();
        // The gate wraps the real platform verifier, so the verdict is a genuine one and only its
        // delivery is delayed.
        gate->inner = config().verifier;
        auto c = config();
        c.verifier = gate;
        m_check = std::make_unique<UpdateCheck>(c);
        announce(build(120));
        serveInstaller();
        m_driver->answer = [](const auto &dialog) -> std::optional<QString> {
            if (dialog.title == QStringLiteral("Обновление готово"))
                return QStringLiteral("Установить");
            return std::nullopt;
        };
        QObject screen;
        auto running = m_check->run(&screen);
        // Never leave the worker waiting, whatever fails below.
        const auto openGate = qScopeGuard([gate] { gate->released.release(); });
        // Polled rather than acquired: blocking this thread would stop the event loop that the run
        // itself needs to get as far as verification.
        QTRY_VERIFY_WITH_TIMEOUT(gate->entered.available() > 0, 20000);

        const QByteArray replacement = "#!/bin/sh\necho not what was signed\n";
        if (byDownload) {
            // The server now offers other bytes, so a second download that was let through would
            // put them in place of the accepted installer.
            m_server->route("GET", "/setup", body(replacement.toStdString()));
            awaitSync(m_check->downloadAndInstall(QString::fromStdString(installerUrl()), "2.0"));
            QCOMPARE(m_driver->notices, QStringList{"Обновление уже загружается"});
        } else {
            // Removing the file first puts a new one at the path instead of rewriting the old one.
            // Its buffer is flushed when the object goes out of scope at the end of this branch,
            // before the gate is opened.
            QFile::remove(UpdateCheck::installerPath());
            QFile file(UpdateCheck::installerPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(replacement);
        }
        gate->released.release();
        awaitSync(std::move(running));
        QVERIFY(!m_check->busy());
        // One start, running the bytes that were judged: the copy handed to the launcher must not
        // be affected by what the path holds by now.
        QTRY_COMPARE(m_launcher->programs.size(), 1);
        QCOMPARE(m_launcher->programs,
                 QList<QByteArray>{QByteArray::fromStdString(readFixture("installer.sh"))});
    }

    void installerThatDoesNotStart()
    {
        serveInstaller();
        m_launcher->result = false;
        awaitSync(m_check->downloadAndInstall(QString::fromStdString(installerUrl()), "2.0"));
        // One call shows that the signature passed and the launcher was reached, and that a
        // refused start isn't tried again.
        QCOMPARE(m_launcher->calls.size(), 1);
        QCOMPARE(m_driver->notices, QStringList{kInstallFailed});
    }

    // The periodic check: one timer, stopped by the setting, and its tick runs a check over
    // the root.
    void periodic()
    {
        auto c = config();
        c.period = 30ms;
        m_check = std::make_unique<UpdateCheck>(c);
        // No update is on offer, so the ticks make requests without opening dialogs that would
        // hold up later ones.
        announce(std::nullopt);
        awaitSync(m_check->startPeriodic());
        QVERIFY(m_check->periodicActive());
        QTRY_VERIFY(requestsTo("/api/mobile/version") >= 1);
        awaitSync(m_check->setAuto(false));
        QVERIFY(!m_check->periodicActive());
        // Starting while the setting is off must leave the timer stopped, not start it and wait
        // for the first tick to notice.
        awaitSync(m_check->startPeriodic());
        QVERIFY(!m_check->periodicActive());

        // Turned off behind the timer's back: the next tick stops it.
        awaitSync(m_check->setAuto(true));
        awaitSync(m_check->startPeriodic());
        // Written straight to the preferences, bypassing setAuto(), so nothing stops the timer at
        // this moment. It must read the setting again on its tick, hence the polling.
        Preferences::setValue(PrefKey::autoUpdate, false);
        QTRY_VERIFY(!m_check->periodicActive());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The generated .moc is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
