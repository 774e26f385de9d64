/*
 * Serves byte ranges of a local file. FileSource::request fixes the range against the size at
 * opening and hands the open file to a FileChunkStream, which reads it piece by piece and closes
 * it when destroyed.
 */
#include "audio/sources/file_source.h"

#include <QFile>

#include <algorithm>

namespace orvanta::audio {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;

class FileChunkStream final : public ChunkStream
{
public:
    FileChunkStream(std::unique_ptr<QFile> file, qint64 start, qint64 end)
        : m_file(std::move(file))
        , m_position(start)
        , m_end(end)
    {
    }

    Result next(std::stop_token) override
    {
        if (m_position >= m_end)
            return QByteArray();
        if (!m_file->seek(m_position))
            return RangeError{QStringLiteral("cannot read the audio file")};
        QByteArray chunk = m_file->read(std::min(kChunkBytes, m_end - m_position));
        // An empty read can mean an error or an early end of file; only the former is reported.
        if (chunk.isEmpty() && m_file->error() != QFile::NoError)
            return RangeError{QStringLiteral("cannot read the audio file")};
        m_position += chunk.size();
        if (chunk.isEmpty())
            m_position = m_end; // the file shrank; end the range
        return chunk;
    }

private:
    std::unique_ptr<QFile> m_file;
    qint64 m_position;
    qint64 m_end;
};

} // namespace

FileSource::FileSource(QString path)
    : m_path(std::move(path))
{
}

ByteRangeSource::Result FileSource::request(std::optional<qint64> start, std::optional<qint64> end,
                                            std::stop_token)
{
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly))
        return RangeError{QStringLiteral("cannot open the audio file")};
    const qint64 size = file->size();
    // Out-of-range requests shrink instead of failing, and `from` as the lower bound of `to` keeps
    // the length from going negative: in a 1000-byte file, start 1200 gives from 1000, to 1000 and
    // an empty body.
    const qint64 from = std::clamp<qint64>(start.value_or(0), 0, size);
    const qint64 to = std::clamp<qint64>(end.value_or(size), from, size);
    RangeAnswer answer;
    answer.totalLength = size;
    answer.offset = from;
    answer.contentLength = to - from;
    answer.body = std::make_unique<FileChunkStream>(std::move(file), from, to);
    return answer;
}

} // namespace orvanta::audio
