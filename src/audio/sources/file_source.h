#pragma once

#include "audio/sources/byte_range_source.h"

#include <QString>

namespace orvanta::audio {

// Byte ranges of a local file; used for file: addresses. Each request opens the file anew.
class FileSource final : public ByteRangeSource
{
public:
    explicit FileSource(QString path);

    // Decoder thread.
    Result request(std::optional<qint64> start, std::optional<qint64> end,
                   std::stop_token stop) override;

private:
    QString m_path;
};

} // namespace orvanta::audio
