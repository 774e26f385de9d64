#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace orvanta::audio {

// A failed request or read. The message becomes the engine's playback error.
struct RangeError
{
    QString message;
};

// The body of one range answer, pulled chunk by chunk. Owned and used by one decoder thread;
// destroying it cancels the transfer and releases what it holds (an open file, a connection).
class ChunkStream
{
public:
    using Result = std::variant<QByteArray, RangeError>;

    virtual ~ChunkStream() = default;

    // Decoder thread only. Blocks until the next chunk is at hand and returns it; an empty array
    // marks the end of the range. When `stop` is requested the call must return soon; what it
    // returns then is ignored.
    virtual Result next(std::stop_token stop) = 0;

    // Bytes received ahead of the consumer and not yet returned by next(), or -1 when the whole
    // rest of the range is at hand (a local file). Decoder thread only.
    virtual qint64 bytesAhead() const { return -1; }
};

// The answer to one byte-range request.
struct RangeAnswer
{
    bool rangesSupported = true;
    qint64 totalLength = -1;   // length of the whole resource; -1 when unknown
    qint64 offset = 0;         // first byte of the body within the resource
    qint64 contentLength = -1; // bytes in the body; -1 when unknown
    QByteArray contentType;
    std::unique_ptr<ChunkStream> body;
};

// A source that answers byte ranges of one audio resource: the network stream and stored
// tracks implement it. The engine issues one request for the first read and another for every
// seek that leaves the current body, and it may issue a new request before the previous body is
// destroyed.
class ByteRangeSource
{
public:
    using Result = std::variant<RangeAnswer, RangeError>;

    virtual ~ByteRangeSource() = default;

    // Decoder thread only (one engine's decoder; a source shared by two engines is called from
    // both decoder threads, so an implementation keeps no per-request state of its own).
    // Blocks until the answer is known. `start` is inclusive (none means 0), `end` exclusive (none
    // means the total length). When `stop` is requested the call must return soon.
    virtual Result request(std::optional<qint64> start, std::optional<qint64> end,
                           std::stop_token stop) = 0;
};

} // namespace orvanta::audio
