#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <functional>

class QQuickItem;

namespace orvanta {

// What a dialog with a progress bar shows (a value of 0 or less: no value yet). The code that
// asked for the dialog updates it and may close the dialog.
class DialogProgress : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the code that shows a dialog")
    Q_PROPERTY(double value READ value NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    using QObject::QObject;
    double value() const { return m_value; }
    QString status() const { return m_status; }
    // Listeners are told only when something changed.
    void set(double value, const QString &status);
    // Closes the dialog as if dismissed.
    void close() { Q_EMIT closeRequested(); }

Q_SIGNALS:
    void changed();
    void closeRequested();

private:
    double m_value = 0;
    QString m_status;
};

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
        // No: only a button closes it (no press outside, no Escape).
        bool dismissible = true;
        QPointer<DialogProgress> progress = nullptr; // a bar and a status line above the text
    };

    static RootBridge &instance();

    bool attached() const { return !m_root.isNull(); }
    // What code without a screen of its own shows its dialogs and notices over (the root
    // view, standing for its current screen), or nullptr before the root is built.
    QObject *currentScreen() const { return m_root.data(); }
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

    // Signs out of the interface: starts the offline clean-up and leaves for the sign-in
    // screen through Navigation.
    Q_INVOKABLE void logoutTo();
    void setLogoutCleanup(std::function<void()> cleanup) { m_logoutCleanup = std::move(cleanup); }

    // The shells call this when they are created; shellFirstFrame follows once the window has
    // drawn its next frame, for the shell created last (unless it is gone by then).
    Q_INVOKABLE void shellShown(QQuickItem *shell);

    // Called by the QML root when a dialog closes.
    Q_INVOKABLE void answerDialog(int requestId, int answer);

Q_SIGNALS:
    void attachedChanged();
    // A sign-in or registration succeeded and the last account's queue is gone.
    void signedIn();
    void noticeRequested(const QString &text, int durationMs);
    // `buttons`: a list of maps with "label", "answer" (an Answer value) and "alert".
    void dialogRequested(int requestId, const QString &title, const QString &text,
                         const QVariantList &buttons, bool dismissible,
                         orvanta::DialogProgress *progress);
    void dialogAnswered(int requestId, int answer);
    void shellFirstFrame(QObject *shell);

private:
    RootBridge() = default;

    QPointer<QObject> m_root;
    // The latest shell created before the next frame: a shell replaced before it was drawn
    // (the first layout, chosen at width 0) gets no check of its own.
    QPointer<QObject> m_shownShell;
    bool m_shellFramePending = false;
    QString m_siteHost;
    int m_nextRequest = 1;
    std::function<void()> m_logoutCleanup;
};

} // namespace orvanta
