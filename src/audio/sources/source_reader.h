#pragma once

#include "audio/sources/byte_range_source.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <stop_token>

namespace orvanta::audio {

// Reads a byte-range source the way FFmpeg's custom I/O context reads a file: sequential reads,
// seeks that issue a new range request at the next read (short forward seeks just skip bytes).
// Decoder thread only.
class SourceReader
{
public:
    SourceReader(std::shared_ptr<ByteRangeSource> source, std::stop_token stop);

    // Issues the first request (from byte 0). False when it failed; error() says why.
    bool open();

    // AVIO read_packet: bytes read, AVERROR_EOF, AVERROR_EXIT when stopped, or AVERROR(EIO).
    int read(std::uint8_t *buffer, int size);
    // AVIO seek, including AVSEEK_SIZE.
    std::int64_t seek(std::int64_t offset, int whence);

    bool seekable() const { return m_seekable; }
    qint64 totalLength() const { return m_total; }
    QByteArray contentType() const { return m_contentType; }
    // The message of the source's failure, if one occurred.
    QString error() const { return m_error; }
    // Byte position up to which the source has data at hand; the total length for local files.
    qint64 availableEnd() const;
    // Whether the source fetches its data from far (the body reports bytes received ahead).
    bool remote() const { return m_remote; }
    qint64 position() const { return m_position; }

private:
    bool requestFrom(qint64 position);
    bool fill();

    std::shared_ptr<ByteRangeSource> m_source;
    std::stop_token m_stop;
    std::unique_ptr<ChunkStream> m_body;
    QByteArray m_chunk;
    qint64 m_chunkPos = 0; // next unread byte inside m_chunk
    qint64 m_bodyPos = 0;  // resource position of m_chunk[m_chunkPos]
    qint64 m_position = 0; // where the next read() reads
    qint64 m_total = -1;
    bool m_seekable = false;
    bool m_bodyEnded = false;
    bool m_remote = false;
    QByteArray m_contentType;
    QString m_error;
};

} // namespace orvanta::audio
