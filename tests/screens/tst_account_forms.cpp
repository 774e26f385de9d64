/*
 * Drives the sign-in and registration forms against a fake HTTP server and checks what they send,
 * show and signal. A test scripts the server's answer for a path, sets the form's properties, runs
 * the submit task to its end with awaitSync, then reads the form and the recorded requests. The
 * fixture, which owns the server, is rebuilt signed out before each test, so routes and request
 * counts don't carry over. Dialogs are answered by one connection made for the whole run, which
 * writes into a list that init clears.
 */
#include "api/api.h"
#include "screen_fixture.h"
#include "screens/login_form.h"
#include "screens/register_form.h"
#include "services/root_bridge.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class TestAccountForms : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    // Points into m_fixture, so it is valid only from init to cleanup.
    testing::FakeServer *m_server = nullptr;
    QObject m_root;
    // Each dialog asked for, as "title|text", in the order asked.
    QStringList m_dialogs;

    // The body of the latest sign-in request (a sign-in is followed by other requests).
    std::string lastLoginBody()
    {
        // Searched from the newest back, because codeStageFlow signs in three times and needs the
        // last attempt.
        const auto requests = m_server->requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->path == "/api/mobile/auth/login")
                return it->body;
        }
        return {};
    }

private Q_SLOTS:
    // Connected once here: in init the connections would pile up, and one dialog would be recorded
    // and answered several times.
    void initTestCase()
    {
        RootBridge::instance().attach(&m_root);
        connect(&RootBridge::instance(), &RootBridge::dialogRequested, this,
                [this](int id, const QString &title, const QString &text) {
                    m_dialogs << title + "|" + text;
                    // Queued, so the code asking for the dialog returns from its emit before the
                    // answer arrives.
                    QMetaObject::invokeMethod(
                        this,
                        [id] {
                            RootBridge::instance().answerDialog(id,
                                                                int(RootBridge::Answer::Dismissed));
                        },
                        Qt::QueuedConnection);
                });
    }
    void init()
    {
        using Session = testing::ScreenFixture::Session;
        m_fixture = std::make_unique<testing::ScreenFixture>(Session::SignedOut);
        m_server = &m_fixture->server;
        m_dialogs.clear();
    }
    void cleanup() { m_fixture.reset(); }

    // A refusal without "requires2fa" is a plain error: the service's text is shown as it came,
    // the form can be used again and the typed address stays.
    void loginMessageIsShown()
    {
        m_server->route("POST", "/api/mobile/auth/login",
                        Reply::json(401, R"({"error":"Неверный пароль"})"));
        LoginForm form;
        form.setProperty("email", "a@b.c");
        form.setProperty("password", "pw");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Неверный пароль"));
        QVERIFY(!form.busy());
        QVERIFY(!form.codeStage());
        QCOMPARE(form.property("email").toString(), QStringLiteral("a@b.c"));
    }

    // One form goes through all the steps, and the same route is replaced before each submit: 403,
    // 403, then 200.
    void codeStageFlow()
    {
        LoginForm form;
        QSignalSpy codeRequested(&form, &LoginForm::codeRequested);
        QSignalSpy signedIn(&form, &LoginForm::signedIn);
        form.setProperty("email", "2fa@b.c");
        form.setProperty("password", "pw");

        // First answer asks for a code: the code stage opens without an error.
        m_server->route("POST", "/api/mobile/auth/login",
                        Reply::json(403, R"({"requires2fa":true,"error":"Введите код"})"));
        awaitSync(form.submitTask());
        QVERIFY(form.codeStage());
        // The service did send an error text here, but with no code submitted yet it is only a
        // prompt. The same kind of answer after a code counts as a rejection.
        QCOMPARE(form.error(), QString());
        QCOMPARE(codeRequested.count(), 1);

        // A rejected code shows the service's message and stays in the code stage.
        m_server->route("POST", "/api/mobile/auth/login",
                        Reply::json(403, R"({"requires2fa":true,"error":"Неверный код"})"));
        form.setProperty("code", "000000");
        awaitSync(form.submitTask());
        QVERIFY(form.codeStage());
        QCOMPARE(form.error(), QStringLiteral("Неверный код"));
        // The whole body is compared, so the code has to travel as a string: as a number "000000"
        // would lose its zeros.
        QCOMPARE(lastLoginBody(),
                 std::string(R"({"email":"2fa@b.c","password":"pw","code":"000000"})"));

        // Back to the password: the code is gone and the next sign-in sends none.
        form.backToPassword();
        QVERIFY(!form.codeStage());
        QCOMPARE(form.error(), QString());
        QCOMPARE(form.property("code").toString(), QString());
        m_server->route("POST", "/api/mobile/auth/login", Reply::json(200, R"({"token":"t"})"));
        awaitSync(form.submitTask());
        // The "code" key must be absent, not merely empty.
        QCOMPARE(lastLoginBody(), std::string(R"({"email":"2fa@b.c","password":"pw"})"));
        QCOMPARE(signedIn.count(), 1);
        QVERIFY(form.busy()); // stays busy while the screen is replaced
    }

    void submitWhileBusyDoesNothing()
    {
        auto slow = Reply::json(200, R"({"token":"t"})");
        // Keeps the first request unanswered long enough for both extra submits to arrive while
        // the form is busy.
        slow.delay = 300ms;
        m_server->route("POST", "/api/mobile/auth/login", slow);
        LoginForm form;
        // The task runs up to its first wait inside this call, which is why the next line can
        // already see the form busy.
        auto first = form.submitTask();
        QVERIFY(form.busy());
        form.submit();
        form.submit();
        awaitSync(std::move(first));
        const auto requests = m_server->requests();
        // Counted by path, as a successful sign-in brings other requests after it.
        QCOMPARE(std::count_if(requests.begin(), requests.end(),
                               [](const auto &r) { return r.path == "/api/mobile/auth/login"; }),
                 1);
    }

    // The address needs an at sign and a dot, the password six characters; where the dot stands
    // does not matter.
    void registerChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("at sign without dot") << "user@venue"
                                             << "secret1"
                                             << "Проверьте адрес e-mail";
        QTest::newRow("dot without at sign") << "user.venue"
                                             << "secret1"
                                             << "Проверьте адрес e-mail";
        QTest::newRow("dot before at sign") << "first.last@venue"
                                            << "secret1"
                                            << "";
        QTest::newRow("five characters") << "a@b.c"
                                         << "12345"
                                         << "Пароль не короче 6 символов";
        QTest::newRow("six characters") << "a@b.c"
                                        << "123456"
                                        << "";
        // Six letters but twelve bytes in UTF-8: the length is counted in characters.
        QTest::newRow("six cyrillic") << "a@b.c" << QStringLiteral("пароль") << "";
        // 2 spaces + 2 digits + 1 space = 5, one too few.
        QTest::newRow("spaces count") << "a@b.c"
                                      << "  12 "
                                      << "Пароль не короче 6 символов";
        // 1 + 4 + 1 = 6, so the password's outer spaces count, while those around the address do
        // no harm.
        QTest::newRow("spaces make six") << " a@b.c "
                                         << " 1234 "
                                         << "";
    }
    void registerChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QCOMPARE(RegisterForm::check(email, password).value_or(QString()), error);
    }

    // Both rules are tried on one form, so the second error must also replace the first. No
    // request at all may reach the server.
    void registerRefusedLocallySendsNothing()
    {
        RegisterForm form;
        form.setProperty("email", "user@venue");
        form.setProperty("password", "123456");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Проверьте адрес e-mail"));
        form.setProperty("email", "user@venue.example");
        form.setProperty("password", "123");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Пароль не короче 6 символов"));
        QCOMPARE(m_server->requestCount(), 0u);
    }

    void registerSuccessConfirmsThenSignsIn()
    {
        m_server->route("POST", "/api/mobile/auth/register",
                        Reply::json(201, R"({"token":"new"})"));
        RegisterForm form;
        QSignalSpy registered(&form, &RegisterForm::registered);
        // While the confirmation is up the form stays busy, but no longer waits on the service.
        QList<std::pair<bool, bool>> busyAndCreatedWhenAsked;
        // Reads the form at the moment the dialog is asked for; after submitTask ends that state
        // can no longer be observed.
        const auto asked = connect(
            &RootBridge::instance(), &RootBridge::dialogRequested, &form, [&] {
                busyAndCreatedWhenAsked.append({form.busy(), form.created()});
            });
        // The address is trimmed before it is sent and shown, but the password keeps its spaces,
        // as they are part of it.
        form.setProperty("email", " new@venue.example ");
        form.setProperty("password", " secret ");
        QVERIFY(!form.created());
        awaitSync(form.submitTask());
        disconnect(asked);
        QCOMPARE(busyAndCreatedWhenAsked, (QList<std::pair<bool, bool>>{{true, true}}));
        QCOMPARE(registered.count(), 1);
        QCOMPARE(m_dialogs.size(), 1);
        QVERIFY(
            m_dialogs[0].startsWith("Аккаунт создан|Мы отправили письмо на new@venue.example."));
        // Index 0: registration must be the first request of the test.
        QCOMPARE(m_server->requests()[0].body,
                 std::string(R"({"email":"new@venue.example","password":" secret "})"));
        // The session started signed out, so this token can only come from the registration.
        QVERIFY(Api::hasToken());
    }

    // The data passes the local checks, so this refusal is the service's own. The form must not
    // count as created.
    void registerMessageIsShown()
    {
        m_server->route("POST", "/api/mobile/auth/register",
                        Reply::json(409, R"({"error":"Адрес уже занят"})"));
        RegisterForm form;
        form.setProperty("email", "a@b.c");
        form.setProperty("password", "123456");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Адрес уже занят"));
        QVERIFY(!form.busy());
        QVERIFY(!form.created());
    }
};

// Runs the slots under a core application, with an event loop but no GUI. The moc file is included
// below because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestAccountForms)
#include "tst_account_forms.moc"
