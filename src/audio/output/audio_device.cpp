/*
 * Decides who renders the shared mixer: a caller pulling through MemoryOutput, or an OutputDriver
 * on its own thread. Calls reach the driver through its event queue, and its outputChanged signal
 * brings back the state that the getters return. With Memory no thread starts and m_driver stays
 * null.
 */
#include "audio/output/audio_device.h"

#include "audio/output/device_sink.h"
#include "audio/output/memory_output.h"
#include "audio/output/output_driver.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace orvanta::audio {

AudioDevice::AudioDevice(Kind kind, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<orvanta::audio::AudioDevice::Output>();
    if (kind == Kind::Memory) {
        m_memory = std::make_unique<MemoryOutput>(m_mixer);
        m_output = Output::Memory;
        m_description = QStringLiteral("memory");
        return;
    }
    if (kind == Kind::System && preferredSinkKind() == SinkKind::Qt) {
        // The multimedia back end (and its reconnection to the sound server) is created on this
        // thread, which keeps running, rather than on the output thread.
        QMediaDevices::audioOutputs();
    }
    m_thread.setObjectName(QStringLiteral("audio-output"));
    m_driver = new OutputDriver(m_mixer, kind == Kind::System);
    m_driver->moveToThread(&m_thread);
    // With `this` as context the lambda runs on this object's thread, so the two members need no
    // lock. Connecting before the thread starts means the first change is not missed.
    connect(m_driver, &OutputDriver::outputChanged, this,
            [this](Output output, const QString &description) {
                m_output = output;
                m_description = description;
                Q_EMIT outputChanged(output, description);
            });
    m_thread.start(QThread::TimeCriticalPriority);
    // Queued so that the timers start() creates belong to the output thread.
    QMetaObject::invokeMethod(
        m_driver, [driver = m_driver] { driver->start(); }, Qt::QueuedConnection);
}

void AudioDevice::renderSoon()
{
    if (m_driver)
        QMetaObject::invokeMethod(
            m_driver, [driver = m_driver] { driver->renderSoon(); }, Qt::QueuedConnection);
}

AudioDevice::~AudioDevice()
{
    if (m_driver) {
        // Blocks until the driver is deleted on its own thread, so nothing renders m_mixer
        // afterwards. The event loop must still run for this, hence quit() comes later.
        QMetaObject::invokeMethod(
            m_driver,
            [driver = m_driver] {
                driver->shutdown();
                delete driver;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

} // namespace orvanta::audio
