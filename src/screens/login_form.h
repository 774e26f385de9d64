#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The state and actions of the sign-in screen: the password stage, the one-time code stage that
// the service may ask for, the busy flag and the error box.
class LoginForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email MEMBER m_email NOTIFY fieldsChanged)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY fieldsChanged)
    Q_PROPERTY(QString code MEMBER m_code NOTIFY fieldsChanged)
    Q_PROPERTY(bool codeStage READ codeStage NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool passwordHidden MEMBER m_passwordHidden NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)

public:
    using QObject::QObject;

    bool codeStage() const { return m_codeStage; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    Q_INVOKABLE void submit();
    Q_INVOKABLE void backToPassword();
    QCoro::Task<void> submitTask();

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    void signedIn();
    // The code field should take the focus.
    void codeRequested();

private:
    QString m_email;
    QString m_password;
    QString m_code;
    bool m_codeStage = false;
    bool m_busy = false;
    bool m_passwordHidden = true;
    QString m_error;
};

} // namespace orvanta
