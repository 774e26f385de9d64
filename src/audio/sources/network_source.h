#pragma once

#include "audio/sources/byte_range_source.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <memory>

namespace orvanta::audio {

class NetworkLoop;

// Time limits and reconnect bounds of a network stream.
struct NetworkPolicy
{
    // From sending a request to its response headers.
    std::chrono::milliseconds firstByteTimeout{10'000};
    // Longest wait for the next body bytes before the connection counts as stalled.
    std::chrono::milliseconds stallTimeout{10'000};
    // Failed attempts in a row before the stream reports an error.
    int maxReconnects = 5;
    // Pause before the first reconnect; doubled after each failed attempt, at most 8 s.
    std::chrono::milliseconds reconnectDelay{500};
};

// An HTTP(S) stream read by byte ranges: `Range: bytes=N-` for every request that does not start
// at 0. A body that is cut, fails or stalls is resumed from the byte where it stopped, up to the
// policy's bound of failed attempts, so a network cut never looks like the end of the track.
// Redirects are followed by hand by RedirectChain's rule (Authorization only to the origin of
// the first address, never from https to http).
class NetworkSource final : public ByteRangeSource
{
public:
    NetworkSource(std::shared_ptr<NetworkLoop> loop, QUrl url,
                  QList<QPair<QByteArray, QByteArray>> headers, NetworkPolicy policy);

    // Decoder thread (any thread but the network loop's own).
    Result request(std::optional<qint64> start, std::optional<qint64> end,
                   std::stop_token stop) override;

    struct Target
    {
        std::shared_ptr<NetworkLoop> loop;
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        NetworkPolicy policy;
    };

private:
    Target m_target;
};

} // namespace orvanta::audio
