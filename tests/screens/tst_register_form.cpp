// The registration form: the local checks, the confirmation, the service's refusal.
#include "api/api.h"
#include "screen_fixture.h"
#include "screens/register_form.h"
#include "scripted_dialogs.h"
#include "services/root_bridge.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

// Each test fills the form through its properties, awaits submitTask() and then looks at the form,
// the dialogs and the requests the fake server received.
class TestRegisterForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    // Points into m_fixture, so it is valid from init() until cleanup() only.
    testing::FakeServer *m_server = nullptr;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the form asks for

private Q_SLOTS:
    void init()
    {
        using Session = testing::ScreenFixture::Session;
        // Starting signed out means the token found after a successful registration can only come
        // from that registration.
        m_fixture = std::make_unique<testing::ScreenFixture>(Session::SignedOut);
        m_server = &m_fixture->server;
        // The dialogs object outlives a single test, so what it recorded for the previous one is
        // dropped here.
        m_dialogs.clear();
    }
    void cleanup() { m_fixture.reset(); }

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
        // Accepted although nothing after the at sign has a dot: both characters must be present,
        // but the dot may come first.
        QTest::newRow("dot before at sign") << "first.last@venue"
                                            << "secret1"
                                            << "";
        QTest::newRow("five characters") << "a@b.c"
                                         << "12345"
                                         << "Пароль не короче 6 символов";
        QTest::newRow("six characters") << "a@b.c"
                                        << "123456"
                                        << "";
        QTest::newRow("six cyrillic") << "a@b.c" << QStringLiteral("пароль") << "";
        // Spaces count towards the length but are not free: two digits and three spaces make five,
        // one short of the minimum.
        QTest::newRow("spaces count") << "a@b.c"
                                      << "  12 "
                                      << "Пароль не короче 6 символов";
        // 1 + 4 + 1 characters make six; trimming the password would leave four and refuse it.
        // Spaces around the address do no harm.
        QTest::newRow("spaces make six") << " a@b.c "
                                         << " 1234 "
                                         << "";
    }
    void registerChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        // No value means accepted, which the table writes as an empty string.
        QCOMPARE(RegisterForm::check(email, password).value_or(QString()), error);
    }

    void registerRefusedLocallySendsNothing()
    {
        RegisterForm form;
        // setProperty() goes by name, and a misspelt name would quietly create a dynamic property
        // instead of failing.
        form.setProperty("email", "user@venue");
        form.setProperty("password", "123456");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Проверьте адрес e-mail"));
        form.setProperty("email", "user@venue.example");
        form.setProperty("password", "123");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Пароль не короче 6 символов"));
        // Both submissions were stopped by the local check, so the server saw no request at all.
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
        // The state has to be sampled at the moment the dialog is asked for, because submitTask()
        // returns only after the confirmation is over.
        const auto asked = connect(
            &RootBridge::instance(), &RootBridge::dialogRequested, &form, [&] {
                busyAndCreatedWhenAsked.append({form.busy(), form.created()});
            });
        form.setProperty("email", " new@venue.example ");
        form.setProperty("password", " secret ");
        QVERIFY(!form.created());
        awaitSync(form.submitTask());
        // The list is destroyed before the form, so the lambda that refers to it is disconnected
        // first.
        disconnect(asked);
        // One pair also means the dialog was asked for once.
        QCOMPARE(busyAndCreatedWhenAsked, (QList<std::pair<bool, bool>>{{true, true}}));
        QCOMPARE(registered.count(), 1);
        QCOMPARE(m_dialogs.titles, QStringList{QStringLiteral("Аккаунт создан")});
        QVERIFY(m_dialogs.texts[0].startsWith("Мы отправили письмо на new@venue.example."));
        // The address is sent trimmed, the password with its spaces as typed. The comparison is
        // exact, down to the order of the fields.
        QCOMPARE(m_server->requests()[0].body,
                 std::string(R"({"email":"new@venue.example","password":" secret "})"));
        QVERIFY(Api::hasToken());
    }

    void registerMessageIsShown()
    {
        m_server->route("POST", "/api/mobile/auth/register",
                        Reply::json(409, R"({"error":"Адрес уже занят"})"));
        RegisterForm form;
        form.setProperty("email", "a@b.c");
        form.setProperty("password", "123456");
        awaitSync(form.submitTask());
        QCOMPARE(form.error(), QStringLiteral("Адрес уже занят"));
        // After a refusal the form is free again for another try, and no account is reported as
        // created.
        QVERIFY(!form.busy());
        QVERIFY(!form.created());
    }
};

QTEST_GUILESS_MAIN(TestRegisterForm)
#include "tst_register_form.moc"
