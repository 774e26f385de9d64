/*
 * Runs a thread that turns playlist items into headers and frames in a mixer channel. The public
 * calls only leave a request under the mutex, raise m_attention and wake both places where the
 * thread may sleep: the condition variable and the channel's wait for space. run() takes requests
 * up between chains, keepGoing() during an item. runChain() decodes item after item and m_entries
 * records what went into the channel, so that replan() can cancel what a new order made wrong and
 * leave the replacement in m_continuation.
 */
#include "audio/decode/decoder.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"
#include "audio/decode/ffmpeg_item.h"
#include "audio/mix/mixer_channel.h"
#include "audio/sources/file_source.h"
#include "audio/sources/network_loop.h"

#include <algorithm>

#ifdef __linux__
#include <pthread.h>
#endif

namespace orvanta::audio {

namespace {

using namespace std::chrono_literals;

// Items decoded ahead are only re-decided while the mixer is at least this far from them, so it
// never starts one that is being cancelled.
constexpr std::int64_t kReplanMarginFrames = kSampleRate / 10;
// 4410 frames, a tenth of a second: the audio that must be decoded before the first item of a
// chain is reported as primed.
constexpr std::int64_t kPrimedFrames = kSampleRate / 10;

// A ready-made range source wins over the address. Null means that the scheme is not handled,
// which decodeItem() turns into a failure of the item.
std::shared_ptr<ByteRangeSource> makeSource(const AudioSource &source,
                                            const std::shared_ptr<NetworkLoop> &network,
                                            const NetworkPolicy &policy)
{
    if (source.rangeSource)
        return source.rangeSource;
    if (source.url.isLocalFile())
        return std::make_shared<FileSource>(source.url.toLocalFile());
    const QString scheme = source.url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return std::make_shared<NetworkSource>(network, source.url, source.headers, policy);
    return nullptr;
}

} // namespace

// The thread starts inside the initialiser list, and run() uses the other members at once.
// m_thread therefore has to stay the last member declared in the class.
Decoder::Decoder(std::shared_ptr<MixerChannel> channel, std::shared_ptr<NetworkLoop> network,
                 NetworkPolicy policy, DecoderCallbacks callbacks)
    : m_channel(std::move(channel))
    , m_network(std::move(network))
    , m_policy(policy)
    , m_callbacks(std::move(callbacks))
    , m_thread([this](std::stop_token stop) { run(stop); })
{
}

// The join waits for the item in hand, so each thing that can hold the thread is released first:
// the job's stop ends its I/O, the notification ends the idle wait and the wake-up ends a wait for
// space.
Decoder::~Decoder()
{
    {
        std::lock_guard lock(m_mutex);
        m_jobStop.request_stop();
    }
    m_thread.request_stop();
    m_cv.notify_all();
    m_channel->wakeProducer();
    m_thread.join();
}

void Decoder::setPlaylist(std::shared_ptr<const DecoderPlaylist> playlist)
{
    {
        std::lock_guard lock(m_mutex);
        m_sharedPlaylist = std::move(playlist);
        m_playlistChanged = true;
        m_attention = true;
    }
    m_cv.notify_all();
    m_channel->wakeProducer();
}

void Decoder::open(std::uint32_t serial, int index, std::int64_t positionUs)
{
    {
        std::lock_guard lock(m_mutex);
        // A negative position becomes 0. Not being a preload, this job is the one that reports
        // primed.
        m_command = Job{serial, index, std::max<std::int64_t>(positionUs, 0), false};
        // The latest request wins: open() withdraws a pending stop, as stop() withdraws a pending
        // open().
        m_stopCommand = false;
        m_jobStop.request_stop();
        m_attention = true;
        // Set under the mutex together with m_command. goIdleIfNothingPending() tests the command
        // under the same mutex, so the thread finishing older work cannot clear the flag for this
        // new job.
        m_channel->setProducerBusy(true);
    }
    m_cv.notify_all();
    m_channel->wakeProducer();
}

void Decoder::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_command.reset();
        m_stopCommand = true;
        m_jobStop.request_stop();
        m_attention = true;
    }
    m_cv.notify_all();
    m_channel->wakeProducer();
}

// Empty for a serial that has not failed, or whose message was dropped when more than 16 were
// held.
QString Decoder::failureMessage(std::uint32_t serial) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(serial);
    return it != m_failures.end() ? it->second : QString();
}

void Decoder::run(std::stop_token threadStop)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "audio-decoder"); // tells it apart in profiles and top
#endif
    while (!threadStop.stop_requested()) {
        std::optional<Job> job;
        bool reconsider = false;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, threadStop,
                      [&] { return m_command || m_stopCommand || m_playlistChanged; });
            if (threadStop.stop_requested())
                return;
            // The list is taken before the command, so a job requested right after setPlaylist()
            // decodes from the new list.
            if (m_playlistChanged) {
                m_playlist = m_sharedPlaylist;
                m_playlistChanged = false;
                reconsider = true;
            }
            if (m_command || m_stopCommand) {
                job = m_command;
                m_command.reset();
                m_stopCommand = false;
                // A stop request cannot be withdrawn, and open() has already stopped the old
                // source. The new job needs a fresh one or its I/O would end at once.
                m_jobStop = std::stop_source();
                m_entries.clear();
                // A command replaces the whole chain, so nothing decoded ahead is left to
                // re-decide.
                reconsider = false;
            }
            // Cleared under the lock once the requests are taken; one that arrives later raises it
            // again.
            m_attention = false;
        }
        if (job) {
            runChain(*job, threadStop);
        } else if (reconsider) {
            // The order changed after the chain had ended: an end marker may now be wrong.
            m_continuation.reset();
            replan();
            if (m_continuation) {
                const auto next = *m_continuation;
                m_continuation.reset();
                if (next) {
                    m_channel->setProducerBusy(true);
                    runChain(*next, threadStop);
                }
            }
        }
        goIdleIfNothingPending();
    }
}

void Decoder::goIdleIfNothingPending()
{
    std::lock_guard lock(m_mutex);
    if (!m_command)
        m_channel->setProducerBusy(false);
}

// Moves a copy of the order to `index`, because the shared playlist is const. Gives nothing both
// for an index outside the order and when no item follows.
std::optional<int> Decoder::nextAfter(int index) const
{
    if (!m_playlist || index < 0 || index >= m_playlist->order.count())
        return std::nullopt;
    PlayOrder order = m_playlist->order;
    order.setCurrent(index);
    return order.nextIndex();
}

// Decodes from `job` onwards until the order ends, an item fails or a command interrupts. Each
// following item gets a serial of its own, so it can be cancelled alone.
void Decoder::runChain(Job job, std::stop_token threadStop)
{
    for (;;) {
        m_job = job;
        m_jobActive = true;
        m_jobPushed = false;
        m_continuation.reset();
        QString failure;
        const ItemResult result = decodeItem(job, threadStop, &failure);
        m_jobActive = false;
        if (result == ItemResult::Aborted) {
            // replan() sets m_continuation whenever it cancels, so an abort without one came from
            // a command or the thread's stop.
            if (!m_continuation)
                return; // a new command; the run loop takes it
            const auto next = *m_continuation;
            m_continuation.reset();
            if (next) {
                job = *next;
                continue;
            }
            const int previous = m_entries.empty() ? job.index : m_entries.back().index;
            pushMarker(false, m_channel->allocateSerial(), previous);
            return;
        }
        if (result == ItemResult::Failed) {
            qCWarning(lcAudio) << "item" << job.index << "failed:" << failure;
            {
                std::lock_guard lock(m_mutex);
                // Stored before the marker is pushed, so whoever meets the marker can already look
                // the message up by serial.
                m_failures[job.serial] = failure;
                while (m_failures.size() > 16)
                    m_failures.erase(m_failures.begin());
            }
            pushMarker(true, job.serial, job.index);
            m_callbacks.failed(job.serial, job.index, failure);
            return;
        }
        const auto next = nextAfter(job.index);
        if (!next) {
            pushMarker(false, m_channel->allocateSerial(), job.index);
            return;
        }
        // Follow-on items start at 0. The preload flag lets replan() swap the item while it is
        // still opening.
        job = Job{m_channel->allocateSerial(), *next, 0, true};
    }
}

void Decoder::pushMarker(bool failed, std::uint32_t serial, int index)
{
    SegmentHeader header;
    header.kind = failed ? SegmentHeader::Kind::Failed : SegmentHeader::Kind::End;
    header.serial = serial;
    header.index = index;
    const std::int64_t at = m_channel->writePosition();
    while (!m_channel->pushHeader(header)) {
        if (interrupted(m_thread.get_stop_token()))
            return;
        m_channel->waitForSpace(20ms, [&] { return interrupted(m_thread.get_stop_token()); });
    }
    // A failure after the item's own data shares its serial and needs no entry of its own.
    const bool sharesEntry = failed && !m_entries.empty() && m_entries.back().serial == serial;
    if (!sharesEntry)
        m_entries.push_back(Entry{serial, index, at,
                                  failed ? SegmentHeader::Kind::Failed : SegmentHeader::Kind::End});
}

// Only looks, without taking the lock or consuming the request, which suits it to the wait
// conditions; keepGoing() does the handling.
bool Decoder::interrupted(const std::stop_token &threadStop) const
{
    return m_attention.load(std::memory_order_acquire) || threadStop.stop_requested();
}

// Takes up a new playlist itself but leaves commands for run(). In that case m_attention stays
// raised, so later checks on the way out also say stop.
bool Decoder::keepGoing(std::stop_token threadStop)
{
    if (threadStop.stop_requested())
        return false;
    if (!m_attention.load(std::memory_order_acquire))
        return true;
    {
        std::lock_guard lock(m_mutex);
        if (m_command || m_stopCommand)
            return false;
        if (m_playlistChanged) {
            m_playlist = m_sharedPlaylist;
            m_playlistChanged = false;
        }
        m_attention = false;
    }
    return !replan();
}

// Walks the entries and compares each with what the order now wants after its predecessor; the
// first mismatch cancels it and all later ones. With items 3, 4 and 5 in the channel and the mixer
// well inside 3, an order that now puts 7 after 3 cancels 4 and 5, and the continuation is item 7
// from 0.
bool Decoder::replan()
{
    if (m_entries.empty() || !m_playlist)
        return false;
    const std::int64_t read = m_channel->readPosition();
    // Drops entries the mixer has passed, so the front is the one it is reading. One entry is kept
    // as the predecessor to compare from.
    while (m_entries.size() >= 2 && m_entries[1].startFrame <= read)
        m_entries.pop_front();
    for (std::size_t k = 1; k <= m_entries.size(); ++k) {
        std::optional<int> actual;
        if (k == m_entries.size()) {
            // Past the last entry only an item still opening can be re-decided.
            if (!m_jobActive || m_jobPushed || !m_job.preload)
                return false;
            actual = m_job.index;
        } else {
            const Entry &entry = m_entries[k];
            // Too close to change: an entry at frame 100000 is left alone once the mixer is past
            // 95590. It still serves as the predecessor of the next one.
            if (entry.startFrame < read + kReplanMarginFrames)
                continue;
            // For an end marker `actual` stays empty, which equals nextAfter() finding no item, so
            // a marker that is still right survives.
            if (entry.kind != SegmentHeader::Kind::End)
                actual = entry.index;
        }
        const Entry &previous = m_entries[k - 1];
        if (previous.kind != SegmentHeader::Kind::Start)
            return false;
        const std::optional<int> expected = nextAfter(previous.index);
        if (expected == actual)
            continue;
        for (std::size_t j = k; j < m_entries.size(); ++j)
            m_channel->cancel(m_entries[j].serial);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(k), m_entries.end());
        qCDebug(lcAudio) << "order changed; item after" << previous.index << "is now"
                         << (expected ? *expected : -1);
        // Two levels: the outer value says that something was cancelled, the inner one is the next
        // job, or empty when the order now ends here.
        m_continuation = expected ? std::optional<Job>(
                             Job{m_channel->allocateSerial(), *expected, 0, true})
                                  : std::optional<Job>();
        return true;
    }
    return false;
}

// Pushes the start header only with the item's first frames. Until then the channel holds nothing
// of the item, and replan() can replace it without a cancel. False means the item must be dropped.
bool Decoder::writeFrames(FfmpegItem &item, const float *frames, int count,
                          std::stop_token threadStop)
{
    if (!m_jobPushed) {
        SegmentHeader header;
        header.kind = SegmentHeader::Kind::Start;
        header.serial = m_job.serial;
        header.index = m_job.index;
        header.mediaStartUs = item.mediaStartUs();
        header.tempo = item.tempo();
        header.durationUs = item.durationUs();
        const std::int64_t at = m_channel->writePosition();
        while (!m_channel->pushHeader(header)) {
            if (!keepGoing(threadStop))
                return false;
            m_channel->waitForSpace(20ms, [&] { return interrupted(threadStop); });
        }
        m_entries.push_back(Entry{m_job.serial, m_job.index, at, SegmentHeader::Kind::Start});
        m_jobPushed = true;
    }
    while (count > 0) {
        const int space = m_channel->writableFrames();
        if (space == 0) {
            if (!keepGoing(threadStop))
                return false;
            // Commands and the stop wake the wait; the time limit only covers a missed wake-up.
            m_channel->waitForSpace(100ms, [&] { return interrupted(threadStop); });
            continue;
        }
        // A block may go out in parts: 1000 frames with room for 300 writes 300, then waits to
        // place the other 700. The pointer moves by samples, two per frame.
        const int n = std::min(space, count);
        m_channel->write(frames, n);
        frames += n * kChannels;
        count -= n;
    }
    return true;
}

Decoder::ItemResult Decoder::decodeItem(const Job &job, std::stop_token threadStop,
                                        QString *failure)
{
    std::stop_token ioStop;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock because run() replaces the source. The token stays tied to the
        // source of this chain, so a command also reaches follow-on items.
        ioStop = m_jobStop.get_token();
    }
    if (!m_playlist || job.index < 0 || job.index >= m_playlist->sources.size()) {
        *failure = QStringLiteral("no such item");
        return ItemResult::Failed;
    }
    auto source = makeSource(m_playlist->sources[job.index], m_network, m_policy);
    if (!source) {
        *failure = QStringLiteral("unsupported address");
        return ItemResult::Failed;
    }
    // The speed is read once per item, so a playlist with another speed takes effect from the next
    // item opened.
    FfmpegItem item(std::move(source), ioStop, m_playlist->speed);
    // An open cut short by a command or a new order also comes back as false. It must count as
    // aborted, or a mere skip would be reported as a failure.
    if (!item.open(failure))
        return ioStop.stop_requested() || !keepGoing(threadStop) ? ItemResult::Aborted
                                                                 : ItemResult::Failed;
    if (!keepGoing(threadStop))
        return ItemResult::Aborted;
    m_callbacks.opened(job.serial, job.index, item.durationUs());
    if (job.startUs > 0)
        item.seekTo(job.startUs);

    // Follow-on items count as primed from the start, which limits the report to the item that
    // open() asked for.
    bool primed = job.preload;
    const auto sink = [&](const float *frames, int count) {
        return writeFrames(item, frames, count, threadStop);
    };
    for (;;) {
        if (!keepGoing(threadStop))
            return ItemResult::Aborted;
        const FfmpegItem::Step step = item.step(sink, failure);
        const std::int64_t duration = item.durationUs();
        const qint64 total = item.reader().totalLength();
        // Estimates the buffered time from the share of bytes at hand, so both lengths must be
        // known: 3 of 4 million bytes of a 200 s item give 150 s.
        if (duration > 0 && total > 0)
            m_channel->publishBuffered(
                job.serial,
                static_cast<std::int64_t>(static_cast<double>(duration)
                                          * static_cast<double>(item.reader().availableEnd())
                                          / static_cast<double>(total)));
        // Reaching the end counts too; an item with fewer than 4410 frames left would otherwise
        // never be reported.
        if (!primed && (item.framesOut() >= kPrimedFrames || step == FfmpegItem::Step::End)) {
            primed = true;
            m_callbacks.primed(job.serial);
        }
        switch (step) {
        case FfmpegItem::Step::Ok: break;
        case FfmpegItem::Step::End: return ItemResult::Ended;
        case FfmpegItem::Step::Aborted: return ItemResult::Aborted;
        case FfmpegItem::Step::Error:
            // As with opening, an error that arrives together with a stop or a cancelled item is
            // not the item's own failure.
            return ioStop.stop_requested() || !keepGoing(threadStop) ? ItemResult::Aborted
                                                                     : ItemResult::Failed;
        }
    }
}

} // namespace orvanta::audio
