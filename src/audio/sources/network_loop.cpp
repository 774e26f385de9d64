/*
 * Runs posted tasks one after another on a dedicated network thread, through a context object that
 * lives there.
 */
#include "audio/sources/network_loop.h"

#include <QNetworkAccessManager>

namespace orvanta::audio {

NetworkLoop::NetworkLoop()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("audio-network"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

NetworkLoop::~NetworkLoop()
{
    // Must run before quit(), while the event loop can still execute it.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_manager;
            m_manager = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void NetworkLoop::post(std::function<void(QNetworkAccessManager &)> task)
{
    QMetaObject::invokeMethod(
        m_context,
        [this, task = std::move(task)] {
            // Created here, not in the constructor, so that it belongs to the network thread.
            if (!m_manager)
                m_manager = new QNetworkAccessManager(m_context);
            task(*m_manager);
        },
        Qt::QueuedConnection);
}

} // namespace orvanta::audio
