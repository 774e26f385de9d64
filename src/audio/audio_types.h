#pragma once

#include "audio/play_order.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace orvanta::audio {
Q_NAMESPACE

// The one format every decoder delivers and the mixer renders: interleaved 32-bit float at
// 44.1 kHz, the rate of nearly all music, so the common item needs no resampling (which costs
// about half as much again as decoding an MP3); the sound system converts to the device's rate.
inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;

enum class ProcessingState {
    Idle,      // nothing loaded, stopped, or failed
    Loading,   // opening an item
    Buffering, // waiting for data inside an item (after a seek, or the network is slow)
    Ready,     // data at hand; plays when asked to
    Completed, // the end of the list was reached with looping off
};
Q_ENUM_NS(ProcessingState)

// One state notification of an engine instance. An event with an error message reports a
// failure; the instance is then idle.
struct PlaybackEvent
{
    ProcessingState processingState = ProcessingState::Idle;
    std::optional<int> currentIndex;
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds bufferedPosition{0};
    std::optional<std::chrono::milliseconds> duration;
    QString errorMessage;

    bool isError() const { return !errorMessage.isEmpty(); }
};

} // namespace orvanta::audio

Q_DECLARE_METATYPE(orvanta::audio::PlaybackEvent)
Q_DECLARE_METATYPE(orvanta::audio::LoopMode)
