// The sign-in form: the service's messages, the one-time code stage, one request at a time.
#include "api/api.h"
#include "screen_fixture.h"
#include "screens/login_form.h"
#include "scripted_dialogs.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class TestLoginForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    testing::FakeServer *m_server = nullptr;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the form asks for

    // The body of the latest sign-in request (a sign-in is followed by other requests).
    std::string lastLoginBody()
    {
        const auto requests = m_server->requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->path == "/api/mobile/auth/login")
                return it->body;
        }
        return {};
    }

private Q_SLOTS:
    void init()
    {
        using Session = testing::ScreenFixture::Session;
        m_fixture = std::make_unique<testing::ScreenFixture>(Session::SignedOut);
        m_server = &m_fixture->server;
        m_dialogs.clear();
    }
    void cleanup() { m_fixture.reset(); }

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
        QCOMPARE(form.error(), QString());
        QCOMPARE(codeRequested.count(), 1);

        // A rejected code shows the service's message and stays in the code stage.
        m_server->route("POST", "/api/mobile/auth/login",
                        Reply::json(403, R"({"requires2fa":true,"error":"Неверный код"})"));
        form.setProperty("code", "000000");
        awaitSync(form.submitTask());
        QVERIFY(form.codeStage());
        QCOMPARE(form.error(), QStringLiteral("Неверный код"));
        QCOMPARE(lastLoginBody(),
                 std::string(R"({"email":"2fa@b.c","password":"pw","code":"000000"})"));

        // Back to the password: the code is gone and the next sign-in sends none.
        form.backToPassword();
        QVERIFY(!form.codeStage());
        QCOMPARE(form.error(), QString());
        QCOMPARE(form.property("code").toString(), QString());
        m_server->route("POST", "/api/mobile/auth/login", Reply::json(200, R"({"token":"t"})"));
        awaitSync(form.submitTask());
        QCOMPARE(lastLoginBody(), std::string(R"({"email":"2fa@b.c","password":"pw"})"));
        QCOMPARE(signedIn.count(), 1);
        QVERIFY(form.busy()); // stays busy while the screen is replaced
    }

    void submitWhileBusyDoesNothing()
    {
        auto slow = Reply::json(200, R"({"token":"t"})");
        slow.delay = 300ms;
        m_server->route("POST", "/api/mobile/auth/login", slow);
        LoginForm form;
        auto first = form.submitTask();
        QVERIFY(form.busy());
        form.submit();
        form.submit();
        awaitSync(std::move(first));
        const auto requests = m_server->requests();
        QCOMPARE(std::count_if(requests.begin(), requests.end(),
                               [](const auto &r) { return r.path == "/api/mobile/auth/login"; }),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestLoginForm)
#include "tst_login_form.moc"
