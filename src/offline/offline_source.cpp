/*
 * Serves byte ranges of stored tracks from disk. A request fixes the range from the file's current
 * length and hands back a body that has read nothing yet; the stream then delivers its bytes chunk
 * by chunk, with an empty chunk as the end mark. The file may vanish between these steps, so the
 * stream looks it up again by track id.
 */
#include "offline/offline_source.h"

#include "offline/offline_library.h"
#include "offline/offline_log.h"

#include <algorithm>

namespace orvanta {

OfflineAudioSource::OfflineAudioSource(QString trackId)
    : m_trackId(std::move(trackId))
{
}

audio::ByteRangeSource::Result OfflineAudioSource::request(std::optional<qint64> start,
                                                           std::optional<qint64> end,
                                                           std::stop_token)
{
    const qint64 size = OfflineLibrary::sizeOf(m_trackId);
    // A missing file and an empty one both report 0 and are refused alike.
    if (size < 1)
        return audio::RangeError{unavailableMessage()};
    // Positions past the file are pulled back to it, so the answer never promises bytes that
    // do not exist.
    const qint64 from = std::clamp<qint64>(start.value_or(0), 0, size);
    // The lower limit is `from`, so an end before the start gives an empty range, not a negative
    // length. With 1000 bytes stored, 900 to 5000 becomes 900 to 1000, contentLength 100.
    const qint64 to = std::clamp<qint64>(end.value_or(size), from, size);

    audio::RangeAnswer answer;
    answer.rangesSupported = true;
    answer.totalLength = size;
    answer.contentLength = to - from;
    answer.offset = from;
    answer.contentType = QByteArrayLiteral("audio/mpeg");
    answer.body = OfflineLibrary::readRangeStream(m_trackId, from, to);
    return answer;
}

OfflineRangeStream::OfflineRangeStream(QString trackId, qint64 start, qint64 end)
    : m_trackId(std::move(trackId))
    , m_position(start)
    , m_end(end)
{
}

audio::ChunkStream::Result OfflineRangeStream::next(std::stop_token)
{
    if (!m_started) {
        // Set before the lookup, so a failed one is not retried: m_file stays null and later calls
        // return the empty end chunk.
        m_started = true;
        const auto path = OfflineLibrary::fileFor(m_trackId);
        if (!path)
            return QByteArray(); // removed since the request: the range ends without data
        auto file = std::make_unique<QFile>(*path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcOffline) << "cannot open a stored track:" << m_trackId;
            return audio::RangeError{QStringLiteral("Скачанный трек недоступен")};
        }
        m_file = std::move(file);
    }
    if (!m_file || m_position >= m_end) {
        m_file.reset();
        return QByteArray();
    }

    QByteArray chunk;
    bool failed = !m_file->seek(m_position);
    if (!failed) {
        // A range of 614400 bytes comes as 262144, 262144 and 90112.
        chunk.resize(std::min(kChunkBytes, m_end - m_position));
        const qint64 read = m_file->read(chunk.data(), chunk.size());
        failed = read < 0;
        // A short read is no error: the chunk shrinks to what arrived, and the next call continues
        // from there.
        chunk.truncate(std::max<qint64>(read, 0));
    }
    if (failed) {
        qCWarning(lcOffline) << "cannot read a stored track:" << m_trackId;
        m_file.reset();
        return audio::RangeError{QStringLiteral("Скачанный трек недоступен")};
    }
    m_position += chunk.size();
    if (chunk.isEmpty() || m_position >= m_end)
        m_file.reset(); // the end of the file or of the range: nothing more to read
    return chunk;
}

} // namespace orvanta
