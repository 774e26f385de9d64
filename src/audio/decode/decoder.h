#pragma once

#include "audio/mix/mixer_channel.h"
#include "audio/play_order.h"
#include "audio/sources/audio_source.h"
#include "audio/sources/network_source.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace orvanta::audio {

class FfmpegItem;
class NetworkLoop;

// What the decoder plays: the sources, the play order that picks the item after each one, and
// the speed. Replaced whole by the engine; the decoder thread reads its latest copy.
struct DecoderPlaylist
{
    QList<AudioSource> sources;
    PlayOrder order;
    double speed = 1.0;
};

// Reports from the decoder thread. They are called on that thread and must only post.
struct DecoderCallbacks
{
    std::function<void(std::uint32_t serial, int index, std::int64_t durationUs)> opened;
    // Enough audio of the first item after open() is decoded to start without a gap.
    std::function<void(std::uint32_t serial)> primed;
    std::function<void(std::uint32_t serial, int index, QString message)> failed;
};

// The decoding thread of one engine instance. It makes each item's byte-range source (a file, a
// stored track or a network stream), decodes it through an `FfmpegItem` (which converts to the
// mixer's format and speed) and fills the instance's mixer channel, with a start header before an
// item's frames and an end or failure marker after the last one. At the end of an item it goes on
// with the next one in play order by itself, so items follow each other without a gap; when the
// order changes before the mixer reaches an item decoded ahead, that item is cancelled and the
// right one decoded instead.
//
// Threads: every public method is for the engine's thread; the callbacks come from the decoder
// thread. open() and stop() also end the I/O of the item in hand, so a blocked network read
// ends at once; a new playlist is taken up between two packets.
class Decoder
{
public:
    Decoder(std::shared_ptr<MixerChannel> channel, std::shared_ptr<NetworkLoop> network,
            NetworkPolicy policy, DecoderCallbacks callbacks);
    // Stops the work in hand (a blocked network read included) and joins the thread.
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    void setPlaylist(std::shared_ptr<const DecoderPlaylist> playlist);
    // Drops whatever is in hand and starts the chain `serial` at `index`, `positionUs`.
    // The caller has flushed the channel to `serial`.
    void open(std::uint32_t serial, int index, std::int64_t positionUs);
    // Drops whatever is in hand and waits for the next open().
    void stop();
    // The message of a failure reported for `serial`.
    QString failureMessage(std::uint32_t serial) const;

    struct Job
    {
        std::uint32_t serial = 0;
        int index = -1;
        std::int64_t startUs = 0;
        bool preload = false; // follows an item of the same chain
    };

private:
    struct Entry
    {
        std::uint32_t serial;
        int index;
        std::int64_t startFrame;
        SegmentHeader::Kind kind; // an item's data, or an end or failure marker
    };
    enum class ItemResult { Ended, Failed, Aborted };

    void run(std::stop_token threadStop);
    void runChain(Job job, std::stop_token threadStop);
    ItemResult decodeItem(const Job &job, std::stop_token threadStop, QString *failure);
    // A command, an order change or the thread's stop is waiting.
    bool interrupted(const std::stop_token &threadStop) const;
    // Checks for new commands and order changes while an item is decoded; false when the item
    // must be dropped.
    bool keepGoing(std::stop_token threadStop);
    // Re-decides the items decoded ahead after an order change. Sets m_continuation and returns
    // true when the item in hand is cancelled.
    bool replan();
    std::optional<int> nextAfter(int index) const;
    bool writeFrames(FfmpegItem &item, const float *frames, int count, std::stop_token threadStop);
    void pushMarker(bool failed, std::uint32_t serial, int index);
    void goIdleIfNothingPending();

    std::shared_ptr<MixerChannel> m_channel;
    std::shared_ptr<NetworkLoop> m_network;
    NetworkPolicy m_policy;
    DecoderCallbacks m_callbacks;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::optional<Job> m_command;                            // guarded; a pending open()
    bool m_stopCommand = false;                              // guarded; a pending stop()
    bool m_playlistChanged = false;                          // guarded
    std::shared_ptr<const DecoderPlaylist> m_sharedPlaylist; // guarded
    std::stop_source m_jobStop;                  // guarded; stops the I/O of the item in hand
    std::map<std::uint32_t, QString> m_failures; // guarded
    std::atomic<bool> m_attention{false};        // a command or an order change is waiting

    // Decoder thread only.
    std::shared_ptr<const DecoderPlaylist> m_playlist;
    std::deque<Entry> m_entries; // what this chain has put into the channel, oldest first
    Job m_job;
    bool m_jobActive = false;
    bool m_jobPushed = false;
    std::optional<std::optional<Job>> m_continuation; // set by replan: a new job, or the end

    std::jthread m_thread;
};

} // namespace orvanta::audio
