#pragma once

#include "api/api_errors.h"
#include "screens/screens_log.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvanta {

// What every screen that loads server data does the same way: the loading state of the latest
// load, answers that come back after a newer one was shown are dropped, an expired session
// signs out right after the current frame (the state stays as it was, so no error is drawn
// first), and nothing touches the screen after a wait once it is gone.
class ScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the base of the screens' models")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State { Loading, Failed, Done };
    Q_ENUM(State)

    explicit ScreenModel(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    State state() const { return m_state; }

Q_SIGNALS:
    void stateChanged();
    // A load started as `generation` (see `startLoad`) has finished, whatever its outcome.
    void loadFinished(int generation);

protected:
    // Starts a load and returns its generation; `load` then awaits it.
    int startLoad()
    {
        setState(State::Loading);
        return ++m_generation;
    }

    // Awaits `request` for the load `generation`. The answer is handed back only when the
    // screen still exists and nothing newer has been shown; the state follows the latest
    // load only.
    template<typename T>
    QCoro::Task<std::optional<T>> load(int generation, QCoro::Task<T> request)
    {
        QPointer<ScreenModel> self(this);
        std::optional<T> answer;
        bool expired = false;
        QString failure;
        try {
            answer = co_await std::move(request);
        } catch (const SessionExpired &) {
            expired = true;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return std::nullopt; // `this` is gone: touch nothing of it
        if (!failure.isNull())
            qCDebug(lcScreens) << metaObject()->className() << "load failed:" << failure;
        if (expired) {
            signOutAfterFrame();
        } else {
            if (generation == m_generation)
                setState(answer ? State::Done : State::Failed);
            if (answer && generation < m_shownGeneration)
                answer.reset(); // older than what the screen shows
            if (answer)
                m_shownGeneration = generation;
        }
        Q_EMIT loadFinished(generation);
        co_return answer;
    }

    void setState(State state)
    {
        if (state == m_state)
            return;
        m_state = state;
        Q_EMIT stateChanged();
    }

    // The service no longer accepts the session: leave for the sign-in screen once the
    // current frame is drawn.
    static void signOutAfterFrame();

private:
    State m_state = State::Loading;
    int m_generation = 0;
    int m_shownGeneration = 0;
};

} // namespace orvanta
