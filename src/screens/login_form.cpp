/*
 * Sends the typed credentials to the service and moves the form on according to the answer.
 * Setting busy first turns further submits away until the request ends. A plain refusal becomes
 * the error text, while a demand for a second factor arrives as an exception and opens the code
 * stage.
 */
#include "screens/login_form.h"

#include "api/api.h"
#include "core/detached.h"
#include "screens/screens_log.h"
#include "services/session.h"

#include <QPointer>

namespace orvanta {

void LoginForm::submit()
{
    runDetached(submitTask(), lcScreens, "sign-in");
}

QCoro::Task<void> LoginForm::submitTask()
{
    if (m_busy)
        co_return;
    m_busy = true;
    m_error.clear();
    Q_EMIT stateChanged();

    const QString email = m_email;
    const QString password = m_password;
    // The code goes out as typed, even when blank; the password stage sends none.
    const std::optional<QString> code = m_codeStage ? std::optional(m_code) : std::nullopt;
    const bool codeFilled = m_codeStage && !m_code.trimmed().isEmpty();

    QPointer<LoginForm> self(this);
    try {
        const auto message = co_await Api::login(email, password, code);
        // Started before the check on self, so an accepted sign-in gets its session even if the
        // form was destroyed meanwhile.
        if (!message)
            runDetached(afterSignIn(), lcScreens, "starting the new session");
        if (!self)
            co_return;
        if (!message) {
            Q_EMIT signedIn(); // busy stays set: the screen is about to go
            co_return;
        }
        m_busy = false;
        m_error = *message;
        Q_EMIT stateChanged();
    } catch (const TwoFactorRequired &needed) {
        if (!self)
            co_return;
        m_busy = false;
        m_codeStage = true;
        // The first demand for a code shows no error; one that answers a filled-in code does.
        m_error = codeFilled ? needed.error() : QString();
        Q_EMIT stateChanged();
        Q_EMIT codeRequested();
    }
}

void LoginForm::backToPassword()
{
    m_codeStage = false;
    m_code.clear();
    m_error.clear();
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

} // namespace orvanta
