#pragma once

#include "audio/mix/audio_mixer.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace orvanta::audio {

class MemoryOutput;
class OutputDriver;

// The one mixer both engine instances play into, and the output that renders it.
//
// System: the default device, through libpulse where the build has it and QAudioSink otherwise
// (device_sink.h), driven on the device's own output thread. When there is no device, or the
// device goes away mid-track (headphones unplugged, sound server stopped), a clock-driven null
// output takes over at once, so tracks, positions and endings go on as before; the device is
// tried again every second, with a new connection each time (and whenever Qt's device list
// changes).
// Null: only the clock-driven output (a machine without sound). Memory: nothing renders by
// itself; tests pull audio through memoryOutput() faster than real time.
//
// Threads: create, use and destroy on the engines' thread.
class AudioDevice : public QObject
{
    Q_OBJECT
public:
    enum class Kind { System, Null, Memory };
    enum class Output { None, Device, Null, Memory };
    Q_ENUM(Output)

    explicit AudioDevice(Kind kind = Kind::System, QObject *parent = nullptr);
    // The engines created on this device must be destroyed first.
    ~AudioDevice() override;

    AudioMixer &mixer() { return m_mixer; }
    // Memory kind only; null otherwise.
    MemoryOutput *memoryOutput() const { return m_memory.get(); }
    Output output() const { return m_output; }
    // Whether the output renders by a clock (device or null), not on demand (memory).
    bool isRealTime() const { return !m_memory; }
    QString outputDescription() const { return m_description; }
    // Asks the output to render now rather than at its next tick, and wakes it when it rests
    // (after a few seconds with nothing playing): a channel has started, or was flushed or given
    // new items.
    void renderSoon();

Q_SIGNALS:
    void outputChanged(orvanta::audio::AudioDevice::Output output, const QString &description);

private:
    AudioMixer m_mixer;
    std::unique_ptr<MemoryOutput> m_memory;
    QThread m_thread;
    OutputDriver *m_driver = nullptr; // lives in m_thread
    Output m_output = Output::None;
    QString m_description;
};

} // namespace orvanta::audio
