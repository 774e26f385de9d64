#pragma once

#include <QThread>

#include <functional>

class QNetworkAccessManager;

namespace orvanta::audio {

// A thread with its own event loop and network access manager, so that streaming never waits
// for the engine's (user interface) thread and the decoder thread can block on its reads.
class NetworkLoop
{
public:
    NetworkLoop();
    // Deletes the manager and its replies on the network thread, then ends the thread.
    ~NetworkLoop();
    NetworkLoop(const NetworkLoop &) = delete;
    NetworkLoop &operator=(const NetworkLoop &) = delete;

    // Any thread except the network thread itself: runs `task` there, later.
    void post(std::function<void(QNetworkAccessManager &)> task);

private:
    QThread m_thread;
    QObject *m_context;                         // lives in m_thread; parent of the manager
    QNetworkAccessManager *m_manager = nullptr; // network thread only
};

} // namespace orvanta::audio
