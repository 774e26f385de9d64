/*
 * Turns calls from C++ into signals for the QML root to render, and brings its replies back to the
 * coroutines waiting for them. A question goes out under its own number, and its task sleeps until
 * an answer with that number returns, so several may wait at once. Shell reports made before a
 * frame is drawn are merged into one announcement.
 */
#include "services/root_bridge.h"

#include "core/wakeup.h"
#include "services/navigation.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace orvanta {

RootBridge &RootBridge::instance()
{
    static auto *bridge = new RootBridge; // lives for the whole process
    return *bridge;
}

void RootBridge::attach(QObject *root)
{
    m_root = root;
    Q_EMIT attachedChanged();
}

void RootBridge::showNotice(const QString &text, int durationMs)
{
    Q_EMIT noticeRequested(text, durationMs);
}

QCoro::Task<RootBridge::Answer> RootBridge::ask(Dialog dialog)
{
    if (!attached())
        co_return Answer::Dismissed;
    // Each waiting ask hears every dialogAnswered, so the number is what lets it pick out its own.
    const int request = m_nextRequest++;
    QVariantList buttons;
    for (const auto &button : dialog.buttons) {
        QVariantMap entry;
        entry.insert(QStringLiteral("label"), button.label);
        entry.insert(QStringLiteral("answer"), static_cast<int>(button.answer));
        entry.insert(QStringLiteral("alert"), button.alert);
        buttons.append(entry);
    }
    Q_EMIT dialogRequested(request, dialog.title, dialog.text, buttons, dialog.dismissible,
                           dialog.progress.data());
    Wakeup wakeup;
    std::optional<int> result;
    // The wakeup is the connection's context: the lambda refers to locals of this coroutine and
    // must be disconnected when they go.
    connect(this, &RootBridge::dialogAnswered, &wakeup, [&](int id, int answer) {
        if (id == request) {
            result = answer;
            wakeup.wake();
        }
    });
    while (!result)
        co_await wakeup.next();
    co_return static_cast<Answer>(*result);
}

QCoro::Task<RootBridge::Answer> RootBridge::confirm(QString title, QString text, QString action)
{
    // The dialog stays dismissible, so the result may be Dismissed as well as No; only Yes means
    // consent.
    Dialog dialog{std::move(title),
                  std::move(text),
                  {Button{QStringLiteral("Отмена"), Answer::No, false},
                   Button{std::move(action), Answer::Yes, true}}};
    co_return co_await ask(std::move(dialog));
}

void RootBridge::answerDialog(int requestId, int answer)
{
    // Keeps the cast in ask within the enumerators, 0 to 2: an answer of 7, for instance, arrives
    // as Dismissed.
    if (answer < static_cast<int>(Answer::Yes) || answer > static_cast<int>(Answer::Dismissed))
        answer = static_cast<int>(Answer::Dismissed);
    Q_EMIT dialogAnswered(requestId, answer);
}

void RootBridge::shellShown(QQuickItem *shell)
{
    // Replaced even while a frame is awaited: when shells A and B are reported before it, only B
    // is announced.
    m_shownShell = shell;
    if (m_shellFramePending)
        return;
    m_shellFramePending = true;
    auto emitShown = [this] {
        m_shellFramePending = false;
        // The pointer is null if the shell was deleted meanwhile; then only the pending flag is
        // reset.
        if (QObject *shown = std::exchange(m_shownShell, nullptr))
            Q_EMIT shellFirstFrame(shown);
    };
    QQuickWindow *window = shell ? shell->window() : nullptr;
    if (!window) {
        QMetaObject::invokeMethod(this, emitShown, Qt::QueuedConnection);
        return;
    }
    // frameSwapped comes from the render thread: queued to this one, once. A window that goes
    // before drawing again leaves nothing pending.
    auto *relay = new QObject(this);
    connect(window, &QQuickWindow::frameSwapped, relay, &QObject::deleteLater,
            Qt::QueuedConnection);
    connect(window, &QObject::destroyed, relay, &QObject::deleteLater);
    // The relay can be destroyed only once, however many frames or signals ask for its deletion,
    // so emitShown runs once for each wait.
    connect(relay, &QObject::destroyed, this, emitShown);
}

void DialogProgress::set(double value, const QString &status)
{
    if (value == m_value && status == m_status)
        return;
    m_value = value;
    m_status = status;
    Q_EMIT changed();
}

void RootBridge::logoutTo()
{
    if (m_logoutCleanup)
        m_logoutCleanup(); // not awaited
    Navigation::instance().showSignIn();
}

} // namespace orvanta
