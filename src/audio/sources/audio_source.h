#pragma once

#include "audio/sources/byte_range_source.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <memory>

namespace orvanta::audio {

// What one queue entry plays: a network address (http, https, or a local file) with its request
// headers, or a byte-range source. Header values may carry a session token: they are sent, never
// logged.
struct AudioSource
{
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::shared_ptr<ByteRangeSource> rangeSource;

    static AudioSource fromUrl(QUrl url, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        return AudioSource{std::move(url), std::move(headers), nullptr};
    }
    static AudioSource fromRangeSource(std::shared_ptr<ByteRangeSource> source)
    {
        return AudioSource{{}, {}, std::move(source)};
    }
};

} // namespace orvanta::audio
