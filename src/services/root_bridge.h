#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>

namespace orvanta {

// The one way for C++ code to reach the root of the user interface: transient notices,
// confirmation dialogs that answer a task, and sign-out navigation. The QML root attaches to it
// and renders what it is asked for.
class RootBridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool attached READ attached NOTIFY attachedChanged)
    Q_PROPERTY(QString siteHost READ siteHost NOTIFY attachedChanged)

public:
    enum class Answer { Yes, No, Dismissed };
    Q_ENUM(Answer)

    struct Button
    {
        QString label;
        Answer answer = Answer::No;
        bool alert = false; // drawn in the alert red
    };
    struct Dialog
    {
        QString title;
        QString text;
        QList<Button> buttons;
    };

    static RootBridge &instance();

    bool attached() const { return !m_root.isNull(); }
    // The service's host name, as screens name the web site.
    QString siteHost() const { return m_siteHost; }
    void setSiteHost(const QString &host) { m_siteHost = host; }
    // The root view registers itself once it is built; a dialog needs it.
    Q_INVOKABLE void attach(QObject *root);

    void showNotice(const QString &text, int durationMs = 4000);
    // Shows a modal dialog over the root and completes with the button's answer; any other way
    // of closing it is Dismissed. Without a root it answers Dismissed at once.
    QCoro::Task<Answer> ask(Dialog dialog);
    // The usual confirmation: "Отмена" and the action in the alert red.
    QCoro::Task<Answer> confirm(QString title, QString text, QString action);

    // Signs out of the interface: starts the offline clean-up and leaves the sign-in screen as
    // the only page of the root stack.
    Q_INVOKABLE void logoutTo();
    // Only the navigation of logoutTo, for a sign-out that has cleared the offline library
    // itself.
    void showSignIn();
    void setLogoutCleanup(std::function<void()> cleanup) { m_logoutCleanup = std::move(cleanup); }

    // Called by the QML root when a dialog closes.
    Q_INVOKABLE void answerDialog(int requestId, int answer);

Q_SIGNALS:
    void attachedChanged();
    void noticeRequested(const QString &text, int durationMs);
    // `buttons`: a list of maps with "label", "answer" (an Answer value) and "alert".
    void dialogRequested(int requestId, const QString &title, const QString &text,
                         const QVariantList &buttons);
    void logoutRequested();
    void dialogAnswered(int requestId, int answer);

private:
    RootBridge() = default;

    QPointer<QObject> m_root;
    QString m_siteHost;
    int m_nextRequest = 1;
    std::function<void()> m_logoutCleanup;
};

} // namespace orvanta
