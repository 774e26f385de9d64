// Signing in and registering in the real window: the likes fetched after a sign-in, a refusal
// shown whole.
#include "shell_test.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

class TestShellSignIn : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }

    // Whatever layout a sign-in leads to, the account's likes are fetched: the wide layout has
    // no page that would ask for them, and a set left by an earlier session must not stay.
    void signingInLoadsTheFavourites()
    {
        m_server->route("POST", "/api/mobile/auth/login",
                        orvanta::testing::Reply::json(200, R"({"token":"tok-wide"})"));
        m_server->route(
            "GET", "/api/mobile/favorites",
            orvanta::testing::Reply::json(
                200, R"({"tracks":[{"id":"liked-1","title":"A","stream_url":"/s/liked-1"}]})"));
        auto cleanupSession = qScopeGuard([] {
            FavoritesStore::instance().clear();
            orvanta::testing::awaitSync(Api::saveToken(std::nullopt));
        });
        QQmlEngine engine;
        auto window = loadMain(engine, false, QSize(1280, 800));
        QVERIFY(window);
        auto *form = modelOf<LoginForm>(topOf(visibleStackIn(window->contentItem())));
        QVERIFY(form);
        form->setProperty("email", QStringLiteral("a@example.com"));
        form->setProperty("password", QStringLiteral("secret1"));
        m_server->clearRequests();
        form->submit();
        QTRY_VERIFY(shellIn(window->contentItem(), "desktopShell"));
        QTRY_VERIFY(FavoritesStore::instance().contains(QStringLiteral("liked-1")));
        const auto requests = m_server->requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(), [](const auto &request) {
            return request.path == "/api/mobile/favorites"
                   && request.header("Authorization").value_or("") == "Bearer tok-wide";
        }));
    }

    // The service's own refusal is shown word for word and whole, also in the shortest window,
    // where the message lies below the fold of the form: the page scrolls to it.
    void registrationRefusalIsShownWhole()
    {
        const std::string refusal = "Пароль должен быть не короче 6 символов, и этот адрес "
                                    "уже занят другим заведением";
        m_server->route("POST", "/api/mobile/auth/register",
                        orvanta::testing::Reply::json(400, "{\"error\":\"" + refusal + "\"}"));
        QQmlEngine engine;
        auto window = loadMain(engine, false, QSize(360, 480));
        QVERIFY(window);
        Navigation::instance().showAccount(Navigation::Account::Registration);
        QQuickItem *rootStack = visibleStackIn(window->contentItem());
        QTRY_COMPARE(rootStack->property("depth").toInt(), 2);
        auto *form = modelOf<RegisterForm>(topOf(rootStack));
        QVERIFY(form);
        form->setProperty("email", QStringLiteral("venue@example.com"));
        form->setProperty("password", QStringLiteral("123456"));
        form->submit();
        QQuickItem *box = shellIn(topOf(rootStack), "registerError");
        QVERIFY(box);
        QTRY_COMPARE(box->property("message").toString(), QString::fromStdString(refusal));
        QVERIFY(box->isVisible());
        QQuickItem *page = shellIn(topOf(rootStack), "registerScroller");
        QTRY_VERIFY2(sceneRect(page).contains(sceneRect(box)),
                     qPrintable(QStringLiteral("%1..%2 in %3..%4")
                                    .arg(sceneRect(box).top())
                                    .arg(sceneRect(box).bottom())
                                    .arg(sceneRect(page).top())
                                    .arg(sceneRect(page).bottom())));
    }
};

QTEST_MAIN(TestShellSignIn)
#include "tst_shell_sign_in.moc"
