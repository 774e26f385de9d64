/*
 * Checks the typed address and password, sends the registration, and shows either an error or a
 * confirmation dialog. The task works on copies of the fields, so edits made while it waits do not
 * affect the request. After each wait it checks that the form still exists before touching its
 * members.
 */
#include "screens/register_form.h"

#include "api/api.h"
#include "core/detached.h"
#include "screens/screens_log.h"
#include "services/root_bridge.h"
#include "services/session.h"

#include <QPointer>

namespace orvanta {

// Reports one problem at a time, the address first. The password is measured as typed, without
// trimming.
std::optional<QString> RegisterForm::check(const QString &email, const QString &password)
{
    const QString trimmed = email.trimmed();
    if (!trimmed.contains(u'@') || !trimmed.contains(u'.'))
        return QStringLiteral("Проверьте адрес e-mail");
    if (password.size() < minimumPasswordLength) // UTF-16 code units
        return QStringLiteral("Пароль не короче 6 символов");
    return std::nullopt;
}

void RegisterForm::submit()
{
    runDetached(submitTask(), lcScreens, "registration");
}

QCoro::Task<void> RegisterForm::submitTask()
{
    // A second submit while one is running, or after a success, does nothing, because busy is
    // cleared only on failure.
    if (m_busy)
        co_return;
    const QString email = m_email.trimmed();
    const QString password = m_password;
    if (const auto problem = check(email, password)) {
        m_error = *problem;
        Q_EMIT stateChanged();
        co_return;
    }
    m_busy = true;
    m_error.clear();
    Q_EMIT stateChanged();

    QPointer<RegisterForm> self(this);
    const auto message = co_await Api::registerAccount(email, password);
    // No message means success. The new session is started before the check below, so it begins
    // even when the form was closed during the request.
    if (!message)
        runDetached(afterSignIn(), lcScreens, "starting the new session");
    if (!self)
        co_return;
    if (message) {
        m_busy = false;
        m_error = *message;
        Q_EMIT stateChanged();
        co_return;
    }

    m_created = true;
    Q_EMIT stateChanged();
    RootBridge::Dialog dialog;
    dialog.title = QStringLiteral("Аккаунт создан");
    dialog.text = QStringLiteral("Мы отправили письмо на %1. Откройте ссылку из письма, чтобы "
                                 "подтвердить адрес.")
                      .arg(email);
    dialog.buttons = {{QStringLiteral("Понятно"), RootBridge::Answer::Yes, false}};
    co_await RootBridge::instance().ask(std::move(dialog));
    if (!self)
        co_return;
    Q_EMIT registered();
}

} // namespace orvanta
