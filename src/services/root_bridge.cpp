#include "services/root_bridge.h"

#include "store/wakeup.h"

#include <QVariantMap>
#include <optional>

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
    const int request = m_nextRequest++;
    QVariantList buttons;
    for (const auto &button : dialog.buttons) {
        QVariantMap entry;
        entry.insert(QStringLiteral("label"), button.label);
        entry.insert(QStringLiteral("answer"), static_cast<int>(button.answer));
        entry.insert(QStringLiteral("alert"), button.alert);
        buttons.append(entry);
    }
    Q_EMIT dialogRequested(request, dialog.title, dialog.text, buttons);
    Wakeup wakeup;
    std::optional<int> result;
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
    Dialog dialog{std::move(title),
                  std::move(text),
                  {Button{QStringLiteral("Отмена"), Answer::No, false},
                   Button{std::move(action), Answer::Yes, true}}};
    co_return co_await ask(std::move(dialog));
}

void RootBridge::answerDialog(int requestId, int answer)
{
    if (answer < static_cast<int>(Answer::Yes) || answer > static_cast<int>(Answer::Dismissed))
        answer = static_cast<int>(Answer::Dismissed);
    Q_EMIT dialogAnswered(requestId, answer);
}

void RootBridge::logoutTo()
{
    if (m_logoutCleanup)
        m_logoutCleanup(); // not awaited
    showSignIn();
}

void RootBridge::showSignIn()
{
    Q_EMIT logoutRequested();
}

} // namespace orvanta
