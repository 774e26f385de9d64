/*
 * Declares the logging category that the audio code shares.
 */
#pragma once

#include <QLoggingCategory>

namespace orvanta::audio {
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
} // namespace orvanta::audio
