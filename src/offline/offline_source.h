#pragma once

#include "audio/sources/byte_range_source.h"

#include <QFile>
#include <QString>

#include <memory>

namespace orvanta {

// Plays a stored track: answers the engine's byte-range requests from the file the offline
// library holds for the track id. No file stays open between requests; each request looks the
// track up again, so a track removed while queued fails at its next request.
class OfflineAudioSource final : public audio::ByteRangeSource
{
public:
    explicit OfflineAudioSource(QString trackId);

    // Decoder thread.
    Result request(std::optional<qint64> start, std::optional<qint64> end,
                   std::stop_token stop) override;

    const QString &trackId() const { return m_trackId; }

    static QString unavailableMessage() { return QStringLiteral("Скачанный трек недоступен"); }

private:
    QString m_trackId;
};

// Bytes [start, end) of a stored track, read when asked for, at most 256 KiB per step. The file
// is looked up and opened at the first read (gone by then: the range ends at once, with no
// data), and closed at the end of the range, on a read error (before the error is returned) and
// when the stream is destroyed. Owned and read by one thread at a time.
class OfflineRangeStream final : public audio::ChunkStream
{
public:
    static constexpr qint64 kChunkBytes = 256 * 1024;

    OfflineRangeStream(QString trackId, qint64 start, qint64 end);

    Result next(std::stop_token stop) override;

    // Whether the stream holds its file open (for tests of its endings).
    bool isOpen() const { return m_file != nullptr; }

private:
    QString m_trackId;
    qint64 m_position;
    qint64 m_end;
    bool m_started = false;
    std::unique_ptr<QFile> m_file;
};

} // namespace orvanta
