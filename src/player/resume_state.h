#pragma once

#include "api/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace orvanta {

// What the player was doing, kept on disk so that a start after a crash, a power cut or a quit
// can carry on. Track records only: stream addresses are rebuilt from the service origin when
// read, so nothing in the file grants access to anything.
struct ResumeState
{
    QList<Track> queue;
    int index = 0;
    std::chrono::milliseconds position{0};
    bool playing = false;
    bool shuffle = false;
    bool repeatOne = false;
    double volume = 1.0;

    static constexpr int kFormat = 1;

    QByteArray encode() const;
    // Empty when the text is not a state this build wrote (truncated, garbage, another format);
    // `why` then says what was wrong.
    static std::optional<ResumeState> decode(const QByteArray &text, QString *why = nullptr);

    // The file beside the preferences; written whole to a new file and renamed over the old one,
    // so a kill at any moment leaves the old state or the new one.
    static QString defaultPath();
    static bool save(const ResumeState &state, const QString &path);
    static std::optional<ResumeState> load(const QString &path, QString *why = nullptr);
    static void remove(const QString &path);
};

} // namespace orvanta
