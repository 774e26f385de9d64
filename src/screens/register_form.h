#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The state and actions of the registration screen: local checks, the request, and the
// confirmation that a letter was sent.
class RegisterForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email MEMBER m_email NOTIFY fieldsChanged)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY fieldsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool passwordHidden MEMBER m_passwordHidden NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool created READ created NOTIFY stateChanged)

public:
    using QObject::QObject;

    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    // The account exists and the confirmation is shown; busy stays set until the screen goes.
    bool created() const { return m_created; }

    // The local check: nothing when the inputs may be sent, else the message to show.
    static std::optional<QString> check(const QString &email, const QString &password);

    Q_INVOKABLE void submit();
    QCoro::Task<void> submitTask();

    static constexpr int minimumPasswordLength = 6;

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    // The account exists and the user has read the confirmation.
    void registered();

private:
    QString m_email;
    QString m_password;
    bool m_busy = false;
    bool m_passwordHidden = true;
    bool m_created = false;
    QString m_error;
};

} // namespace orvanta
