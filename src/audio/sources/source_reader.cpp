/*
 * Turns a source that answers range requests with a stream of chunks into the read and seek calls
 * of FFmpeg's custom I/O. Two positions drive it: m_position is where the caller wants to read,
 * m_bodyPos is where the current body stands. seek() moves only the first; read() then closes the
 * gap by skipping bytes or by a new request. A failure of the source is kept in m_error, and later
 * reads fail because of it.
 */
#include "audio/sources/source_reader.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>

namespace orvanta::audio {

namespace {
// Forward seeks up to this far read through the current body instead of a new request.
constexpr qint64 kSkipBytes = 128 * 1024;
} // namespace

SourceReader::SourceReader(std::shared_ptr<ByteRangeSource> source, std::stop_token stop)
    : m_source(std::move(source))
    , m_stop(std::move(stop))
{
}

bool SourceReader::open()
{
    return requestFrom(0);
}

bool SourceReader::requestFrom(qint64 position)
{
    // The old body goes before the request, so two are not held at once. m_total is left as it
    // was, because the new answer may not state a length.
    m_body.reset();
    m_chunk.clear();
    m_chunkPos = 0;
    m_bodyEnded = false;
    auto result = m_source->request(position > 0 ? std::optional<qint64>(position) : std::nullopt,
                                    std::nullopt, m_stop);
    if (auto *error = std::get_if<RangeError>(&result)) {
        m_error = error->message;
        return false;
    }
    auto &answer = std::get<RangeAnswer>(result);
    if (!answer.body) {
        m_error = QStringLiteral("the source gave no data");
        return false;
    }
    if (answer.totalLength >= 0)
        m_total = answer.totalLength;
    else if (answer.contentLength >= 0)
        m_total = answer.offset + answer.contentLength;
    // Only an answer to a request from byte 0 sets these two fields; requests made after a seek
    // elsewhere leave them alone.
    if (position == 0) {
        m_seekable = answer.rangesSupported && m_total >= 0;
        m_contentType = answer.contentType;
    }
    m_body = std::move(answer.body);
    // If the answer starts at 0 although byte 5000 was asked for, read() drops the first 5000
    // bytes.
    m_bodyPos = answer.offset;
    m_remote = m_body->bytesAhead() >= 0;
    return true;
}

// Makes sure m_chunk holds the byte at m_bodyPos; false at the end of the body or on failure.
bool SourceReader::fill()
{
    while (m_chunkPos >= m_chunk.size()) {
        if (m_bodyEnded || m_stop.stop_requested())
            return false;
        auto result = m_body->next(m_stop);
        if (m_stop.stop_requested())
            return false;
        if (auto *error = std::get_if<RangeError>(&result)) {
            m_error = error->message;
            return false;
        }
        m_chunk = std::move(std::get<QByteArray>(result));
        m_chunkPos = 0;
        // An empty chunk marks the end of the body, and the loop's next pass returns false.
        if (m_chunk.isEmpty())
            m_bodyEnded = true;
    }
    return true;
}

int SourceReader::read(std::uint8_t *buffer, int size)
{
    if (m_stop.stop_requested())
        return AVERROR_EXIT;
    if (!m_error.isEmpty())
        return AVERROR(EIO);
    if (m_total >= 0 && m_position >= m_total)
        return AVERROR_EOF;
    // With the body at byte 0, a read at 100000 skips ahead and one at 200000 asks for a new
    // range; a step back of even one byte needs a request too.
    if (!m_body || m_position < m_bodyPos || m_position - m_bodyPos > kSkipBytes) {
        if (!requestFrom(m_position))
            return m_stop.stop_requested() ? AVERROR_EXIT : AVERROR(EIO);
    }
    // Skip forward to the wanted byte inside the current body.
    while (m_bodyPos < m_position) {
        if (!fill())
            break;
        const qint64 step = std::min(m_position - m_bodyPos, qint64(m_chunk.size()) - m_chunkPos);
        m_chunkPos += step;
        m_bodyPos += step;
    }
    int copied = 0;
    while (copied < size && m_bodyPos == m_position && fill()) {
        const int step = static_cast<int>(
            std::min<qint64>(size - copied, qint64(m_chunk.size()) - m_chunkPos));
        std::memcpy(buffer + copied, m_chunk.constData() + m_chunkPos, static_cast<size_t>(step));
        copied += step;
        m_chunkPos += step;
        m_bodyPos += step;
        m_position += step;
        // A chunk with 1000 bytes left answers a read of 4096 with 1000.
        if (copied > 0 && m_chunkPos >= m_chunk.size())
            break; // hand over what we have rather than wait for the network
    }
    if (copied > 0)
        return copied;
    if (m_stop.stop_requested())
        return AVERROR_EXIT;
    return m_error.isEmpty() ? AVERROR_EOF : AVERROR(EIO);
}

std::int64_t SourceReader::seek(std::int64_t offset, int whence)
{
    // FFmpeg may add this flag to whence; left in, it would match none of the cases below.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return m_total >= 0 ? m_total : AVERROR(ENOSYS);
    qint64 target = -1;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = m_position + offset; break;
    case SEEK_END:
        if (m_total < 0)
            return AVERROR(ENOSYS);
        target = m_total + offset;
        break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    // A failed read is not retried by seeking elsewhere: the error stands.
    m_position = target;
    return target;
}

qint64 SourceReader::availableEnd() const
{
    if (!m_body)
        return m_position;
    const qint64 ahead = m_body->bytesAhead();
    if (ahead < 0)
        return m_total >= 0 ? m_total : m_position;
    // Adds the unread rest of the chunk and what the body holds: 3000 + 500 + 20000 gives 23500.
    return m_bodyPos + (qint64(m_chunk.size()) - m_chunkPos) + ahead;
}

} // namespace orvanta::audio
