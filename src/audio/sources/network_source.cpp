/*
 * Streams one HTTP resource to a blocking reader. request() and the chunk stream run on the
 * decoder thread and post work to the network loop, where openReply, onHeaders, pump and
 * onFinished drive the Qt reply. Both sides meet in a shared Transfer: the network thread fills it
 * under the mutex and signals the condition variable, and the decoder waits there with a timeout
 * and a stop token. Timeouts and lost connections lead to new requests with growing delays; a body
 * that breaks off continues in a new Transfer from the byte reached.
 */
#include "audio/sources/network_source.h"

#include "audio/audio_log.h"
#include "audio/sources/network_loop.h"
#include "core/redirect_chain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace orvanta::audio {

namespace {

using namespace std::chrono_literals;

constexpr qint64 kReplyBufferBytes = 1024 * 1024;
// Received bytes are moved out of the reply up to this much; beyond it the connection is left
// to flow control until the decoder catches up. 2 MB is about a minute at 320 kbit/s (two at
// 128): enough to ride out a short drop, while every open stream (two during a blend) holds it
// in memory. Longer outages are what stored tracks are for.
constexpr qint64 kHighWaterBytes = 2 * 1024 * 1024;
// A paused transfer resumes only below this mark, so the decoder does not post a pump to the
// network thread for every chunk it takes near the high-water mark.
constexpr qint64 kLowWaterBytes = 1024 * 1024;

QString forLog(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// One HTTP exchange. The mutex-guarded part is shared by the network thread (writer) and the
// decoder thread (reader); the rest belongs to the network thread.
struct Transfer
{
    std::mutex mutex;
    std::condition_variable_any cv;
    // Set once, under the mutex, together with the status and header fields. They do not change
    // afterwards, so the decoder may read them without the lock once it has seen this flag under
    // it.
    bool headersReady = false;
    bool finished = false; // no more chunks will come
    bool failed = false;
    QString failure;
    int status = 0;
    qint64 contentLength = -1;
    QByteArray contentRange;
    QByteArray contentType;
    QByteArray acceptRanges;
    std::deque<QByteArray> chunks;
    qint64 queuedBytes = 0;
    // True when pump left bytes behind in the reply. No further readyRead may come for them, so
    // the decoder has to post a pump.
    bool readingPaused = false;

    // Network thread only.
    QNetworkReply *reply = nullptr;
    bool replyDone = false;
    std::optional<RedirectChain> chain;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray range;
};

// The first call decides the outcome: later ones return early, so an abort cannot overwrite a
// clean end or an earlier error. An empty failure means a clean end. Chunks already queued stay
// readable.
void finishTransfer(const std::shared_ptr<Transfer> &t, QString failure)
{
    {
        std::lock_guard lock(t->mutex);
        if (t->finished)
            return;
        t->finished = true;
        t->failed = !failure.isEmpty();
        t->failure = std::move(failure);
    }
    t->cv.notify_all();
}

// Network thread. Disconnecting first keeps late signals of this reply from reaching the handlers,
// and deleteLater is needed because the call can come from within one of the reply's own signals.
void releaseReply(const std::shared_ptr<Transfer> &t)
{
    if (!t->reply)
        return;
    QObject::disconnect(t->reply, nullptr, nullptr, nullptr);
    t->reply->deleteLater();
    t->reply = nullptr;
}

// Network thread: moves received bytes to the shared queue, up to the high-water mark.
void pump(const std::shared_ptr<Transfer> &t)
{
    QNetworkReply *reply = t->reply;
    if (!reply)
        return;
    bool moved = false;
    {
        std::lock_guard lock(t->mutex);
        // Bytes that arrive before the final headers stay in the reply, which also keeps the body
        // of a redirect out of the audio queue.
        if (!t->headersReady)
            return;
        while (t->queuedBytes < kHighWaterBytes && reply->bytesAvailable() > 0) {
            QByteArray chunk = reply->read(64 * 1024);
            if (chunk.isEmpty())
                break;
            t->queuedBytes += chunk.size();
            t->chunks.push_back(std::move(chunk));
            moved = true;
        }
        t->readingPaused = reply->bytesAvailable() > 0;
    }
    if (moved)
        t->cv.notify_all();
    // Reached from onFinished or from a pump the decoder posted later: while the queue is full, a
    // finished reply is kept until its last bytes fit.
    if (t->replyDone && reply->bytesAvailable() == 0) {
        const bool failed = reply->error() != QNetworkReply::NoError;
        const QString failure = failed ? QStringLiteral("connection lost (network error %1)")
                                             .arg(static_cast<int>(reply->error()))
                                       : QString();
        releaseReply(t);
        finishTransfer(t, failure);
    }
}

void openReply(QNetworkAccessManager &manager, const std::shared_ptr<Transfer> &t);

bool isFollowable(const QNetworkReply &reply)
{
    return RedirectChain::isRedirect(
               reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
           && !reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isEmpty();
}

// Can run more than once for a reply, by metaDataChanged and from onFinished; the first run with a
// final answer fills the fields and wakes waitForHeaders.
void onHeaders(const std::shared_ptr<Transfer> &t)
{
    QNetworkReply *reply = t->reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isFollowable(*reply))
        return; // a redirect; handled when it finishes
    {
        std::lock_guard lock(t->mutex);
        if (t->headersReady)
            return;
        t->headersReady = true;
        t->status = status;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        t->contentLength = length.isValid() ? length.toLongLong() : -1;
        t->contentRange = reply->rawHeader("Content-Range");
        t->contentType = reply->rawHeader("Content-Type");
        t->acceptRanges = reply->rawHeader("Accept-Ranges");
    }
    t->cv.notify_all();
}

// Ends one hop. A redirect either opens the next address within the same transfer or fails it; a
// final answer is drained by pump, which then marks the end. If no headers came, the network error
// becomes the failure.
void onFinished(QNetworkAccessManager &manager, const std::shared_ptr<Transfer> &t)
{
    QNetworkReply *reply = t->reply;
    if (isFollowable(*reply)) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        releaseReply(t);
        if (t->chain->next(status, location) == RedirectChain::Step::Refuse) {
            finishTransfer(t, t->chain->refusal());
            return;
        }
        openReply(manager, t);
        return;
    }
    if (!t->headersReady && reply->error() == QNetworkReply::NoError)
        onHeaders(t); // a reply without a body may finish without metaDataChanged
    t->replyDone = true;
    if (!t->headersReady) {
        const QString failure = QStringLiteral("connection failed (network error %1)")
                                    .arg(static_cast<int>(reply->error()));
        releaseReply(t);
        finishTransfer(t, failure);
        return;
    }
    pump(t);
}

void openReply(QNetworkAccessManager &manager, const std::shared_ptr<Transfer> &t)
{
    QNetworkRequest request(t->chain->url());
    // Qt must hand redirects back instead of following them, so that the chain can judge each
    // target and choose the headers for it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : t->chain->headersFor(t->headers))
        request.setRawHeader(name, value);
    if (!t->range.isEmpty())
        request.setRawHeader("Range", t->range);
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(kReplyBufferBytes);
    t->reply = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [t] { onHeaders(t); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [t] { pump(t); });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [t, &manager] { onFinished(manager, t); });
}

// Returns at once; the caller waits on the result with waitForHeaders. The fields are filled
// before the task is posted, so the network thread finds them complete without a lock.
std::shared_ptr<Transfer> startTransfer(const NetworkSource::Target &target, qint64 from,
                                        std::optional<qint64> end)
{
    auto t = std::make_shared<Transfer>();
    t->chain.emplace(target.url);
    t->headers = target.headers;
    // HTTP ranges include their last byte while `end` is exclusive: from 100 with end 200 gives
    // "bytes=100-199", from 100 without end gives "bytes=100-". A read of the whole resource sends
    // no Range header.
    if (from > 0 || end)
        t->range = "bytes=" + QByteArray::number(from) + '-'
                   + (end ? QByteArray::number(*end - 1) : QByteArray());
    qCDebug(lcAudio) << "stream request" << forLog(target.url) << "from byte" << from;
    target.loop->post([t](QNetworkAccessManager &manager) { openReply(manager, t); });
    return t;
}

// Wakes a waiting reader at once and leaves the reply to the network thread. Posted tasks run in
// order, so the transfer's openReply has run before this one.
void abortTransfer(const NetworkSource::Target &target, const std::shared_ptr<Transfer> &t)
{
    finishTransfer(t, QStringLiteral("aborted"));
    target.loop->post([t](QNetworkAccessManager &) {
        // The pointer is saved before releaseReply clears it. The object still exists for abort(),
        // because deleteLater waits for the event loop, and with the signals cut abort() cannot
        // start onFinished.
        if (QNetworkReply *reply = t->reply) {
            releaseReply(t);
            if (!reply->isFinished())
                reply->abort();
        }
    });
}

enum class Wait { Ready, Finished, TimedOut, Stopped };

// Stop outranks the other outcomes. Ready is chosen over Finished because a short body can end
// before the decoder looks, with its chunks still queued.
Wait waitForHeaders(const std::shared_ptr<Transfer> &t, std::chrono::milliseconds timeout,
                    std::stop_token stop)
{
    std::unique_lock lock(t->mutex);
    const bool done = t->cv.wait_for(lock, stop, timeout,
                                     [&] { return t->headersReady || t->finished; });
    if (stop.stop_requested())
        return Wait::Stopped;
    if (!done)
        return Wait::TimedOut;
    return t->headersReady ? Wait::Ready : Wait::Finished;
}

bool sleepFor(std::chrono::milliseconds delay, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

// Doubles the delay per failure up to 8 s: with a reconnectDelay of 3 s, failures 1, 2 and 3 wait
// 3 s, 6 s and 8 s (12 s cut by the final min).
std::chrono::milliseconds backoff(const NetworkPolicy &policy, int failures)
{
    auto delay = policy.reconnectDelay;
    for (int i = 1; i < failures && delay < 8s; ++i)
        delay *= 2;
    return std::min<std::chrono::milliseconds>(delay, 8s);
}

// First byte of a 206 answer's Content-Range ("bytes 100-199/1000"), its last byte and the total
// (-1 for "*").
struct ContentRange
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
};

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const auto match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    ContentRange range;
    range.first = match.captured(1).toLongLong();
    range.last = match.captured(2).toLongLong();
    range.total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return range;
}

// Where the body of a 2xx answer begins relative to the byte asked for: bytes to skip, or none
// when the answer does not fit the request.
std::optional<qint64> bytesToSkip(const Transfer &t, qint64 from, ContentRange *range)
{
    if (t.status == 206) {
        const auto parsed = parseContentRange(t.contentRange);
        // An answer that begins after the requested byte would leave a gap; one that begins
        // earlier is usable. For byte 100, "bytes 64-199/1000" gives 36 bytes to skip.
        if (!parsed || parsed->first > from || parsed->last < parsed->first)
            return std::nullopt;
        *range = *parsed;
        return from - parsed->first;
    }
    // 200: the server sent the whole resource.
    range->first = 0;
    // For byte 100 of a 1000-byte resource this gives last 999 and skips 100 bytes. Without a
    // Content-Length, total and last stay -1 for unknown.
    range->total = t.contentLength;
    range->last = t.contentLength >= 0 ? t.contentLength - 1 : -1;
    return from;
}

// A body that can outlast its connection: m_transfer is replaced on reconnect, while m_offset,
// m_contentLength and m_received keep describing the original range, so the consumer sees one
// continuous run of bytes.
class NetworkChunkStream final : public ChunkStream
{
public:
    NetworkChunkStream(NetworkSource::Target target, std::shared_ptr<Transfer> transfer,
                       qint64 offset, qint64 contentLength, qint64 skip, std::optional<qint64> end)
        : m_target(std::move(target))
        , m_transfer(std::move(transfer))
        , m_offset(offset)
        , m_contentLength(contentLength)
        , m_skip(skip)
        , m_end(end)
    {
    }

    ~NetworkChunkStream() override { abortTransfer(m_target, m_transfer); }

    // Waits for one queued chunk, trims it and returns it; on a stall or early end it reconnects
    // and loops. An error is returned only when reconnect gives up or is cancelled.
    Result next(std::stop_token stop) override
    {
        for (;;) {
            if (m_contentLength >= 0 && m_received >= m_contentLength)
                return QByteArray();
            QByteArray chunk;
            bool finished = false;
            bool failed = false;
            QString failure;
            bool resume = false;
            {
                std::unique_lock lock(m_transfer->mutex);
                const bool woke = m_transfer->cv.wait_for(
                    lock, stop, m_target.policy.stallTimeout,
                    [&] { return !m_transfer->chunks.empty() || m_transfer->finished; });
                if (stop.stop_requested())
                    return QByteArray();
                // Queued chunks go first, even if the transfer has already failed, so received
                // audio is delivered before any reconnect.
                if (!m_transfer->chunks.empty()) {
                    chunk = std::move(m_transfer->chunks.front());
                    m_transfer->chunks.pop_front();
                    m_transfer->queuedBytes -= chunk.size();
                    resume = m_transfer->readingPaused && m_transfer->queuedBytes < kLowWaterBytes;
                    if (resume)
                        m_transfer->readingPaused = false;
                } else if (woke) {
                    finished = true;
                    failed = m_transfer->failed;
                    failure = m_transfer->failure;
                }
            }
            if (resume)
                m_target.loop->post([t = m_transfer](QNetworkAccessManager &) { pump(t); });
            if (!chunk.isEmpty()) {
                // Drops leading bytes the server sent before the wanted position. With 100 KB to
                // skip and 64 KB chunks, the first goes whole and the second loses 36 KB.
                if (m_skip > 0) {
                    const qint64 dropped = std::min<qint64>(m_skip, chunk.size());
                    chunk.remove(0, dropped);
                    m_skip -= dropped;
                    if (chunk.isEmpty())
                        continue;
                }
                if (m_contentLength >= 0)
                    chunk.truncate(std::min<qint64>(chunk.size(), m_contentLength - m_received));
                m_received += chunk.size();
                // Only delivered bytes clear the count, so a server that answers but sends nothing
                // still uses up the attempts.
                m_failures = 0;
                return chunk;
            }
            if (finished && !failed && m_contentLength < 0)
                return QByteArray(); // no declared length: a clean close is the end
            const QString reason = !finished ? QStringLiteral("stalled") // nothing for too long
                                   : failed  ? failure
                                             : QStringLiteral("connection closed early");
            qCInfo(lcAudio) << "stream interrupted at byte" << m_offset + m_received << "of"
                            << forLog(m_target.url) << "-" << reason;
            abortTransfer(m_target, m_transfer);
            if (auto error = reconnect(stop, reason))
                return *error;
        }
    }

    qint64 bytesAhead() const override
    {
        std::lock_guard lock(m_transfer->mutex);
        return m_transfer->queuedBytes;
    }

private:
    // A new transfer from the byte where the body stopped, or the error to report.
    std::optional<RangeError> reconnect(std::stop_token stop, QString reason)
    {
        // m_failures carries over between calls until a chunk is delivered; with maxReconnects 3,
        // three attempts in a row without data end the stream.
        while (m_failures < m_target.policy.maxReconnects) {
            ++m_failures;
            if (!sleepFor(backoff(m_target.policy, m_failures), stop))
                return RangeError{QStringLiteral("cancelled")};
            // With offset 1000 and 500 bytes delivered, the new request starts at 1500.
            const qint64 resumeAt = m_offset + m_received;
            auto t = startTransfer(m_target, resumeAt, m_end);
            const Wait wait = waitForHeaders(t, m_target.policy.firstByteTimeout, stop);
            if (wait == Wait::Stopped) {
                abortTransfer(m_target, t);
                return RangeError{QStringLiteral("cancelled")};
            }
            if (wait == Wait::Ready && (t->status == 200 || t->status == 206)) {
                ContentRange range;
                if (auto skip = bytesToSkip(*t, resumeAt, &range)) {
                    qCInfo(lcAudio) << "stream resumed at byte" << resumeAt;
                    m_transfer = std::move(t);
                    m_skip = *skip;
                    return std::nullopt;
                }
            }
            reason = wait == Wait::TimedOut ? QStringLiteral("no answer in time")
                     : wait == Wait::Ready  ? QStringLiteral("HTTP status %1").arg(t->status)
                                            : t->failure;
            abortTransfer(m_target, t);
        }
        qCWarning(lcAudio) << "stream given up after" << m_failures << "attempts:" << reason;
        return RangeError{reason};
    }

    NetworkSource::Target m_target;
    std::shared_ptr<Transfer> m_transfer;
    qint64 m_offset;
    qint64 m_contentLength;
    qint64 m_skip;
    std::optional<qint64> m_end;
    qint64 m_received = 0;
    int m_failures = 0;
};

} // namespace

NetworkSource::NetworkSource(std::shared_ptr<NetworkLoop> loop, QUrl url,
                             QList<QPair<QByteArray, QByteArray>> headers, NetworkPolicy policy)
    : m_target{std::move(loop), std::move(url), std::move(headers), policy}
{
}

// Each attempt uses a fresh transfer, and a failed one is aborted before the next. The first try
// comes on top of the allowance: maxReconnects 3 allows up to four requests.
ByteRangeSource::Result NetworkSource::request(std::optional<qint64> start,
                                               std::optional<qint64> end, std::stop_token stop)
{
    const qint64 from = std::max<qint64>(start.value_or(0), 0);
    QString reason;
    for (int failures = 0;;) {
        auto t = startTransfer(m_target, from, end);
        const Wait wait = waitForHeaders(t, m_target.policy.firstByteTimeout, stop);
        if (wait == Wait::Stopped) {
            abortTransfer(m_target, t);
            return RangeError{QStringLiteral("cancelled")};
        }
        if (wait == Wait::Ready) {
            const int status = t->status;
            if (status == 200 || status == 206) {
                ContentRange range;
                const auto skip = bytesToSkip(*t, from, &range);
                if (!skip) {
                    abortTransfer(m_target, t);
                    return RangeError{QStringLiteral("the server answered another range")};
                }
                RangeAnswer answer;
                // A 200 to a request without a Range header says nothing about ranges, so
                // Accept-Ranges decides then.
                answer.rangesSupported = status == 206 || t->acceptRanges.contains("bytes");
                answer.totalLength = range.total;
                answer.offset = from;
                // Counted from the requested byte, not from where the body starts: last 999 and
                // from 100 give 900.
                answer.contentLength = range.last >= 0 ? range.last + 1 - from : -1;
                answer.contentType = t->contentType;
                answer.body = std::make_unique<NetworkChunkStream>(
                    m_target, t, from, answer.contentLength, *skip, end);
                return answer;
            }
            abortTransfer(m_target, t);
            reason = QStringLiteral("HTTP status %1").arg(status);
            // Client errors do not heal by asking again.
            if (status >= 400 && status < 500) {
                qCWarning(lcAudio) << "stream refused:" << reason << forLog(m_target.url);
                return RangeError{reason};
            }
        } else {
            reason = wait == Wait::TimedOut ? QStringLiteral("no answer in time") : t->failure;
            abortTransfer(m_target, t);
        }
        if (++failures > m_target.policy.maxReconnects) {
            qCWarning(lcAudio) << "stream failed:" << reason << forLog(m_target.url);
            return RangeError{reason};
        }
        if (!sleepFor(backoff(m_target.policy, failures), stop))
            return RangeError{QStringLiteral("cancelled")};
    }
}

} // namespace orvanta::audio
