// Offline library figures, each against a baseline measured in the same run:
//  - downloading a large body (200 MB by default) from a loopback server with
//    OfflineLibrary::download: throughput as a ratio to `curl -o` of the same body from the same
//    server, and the peak growth of the resident set while the download runs;
//  - reading the stored file through OfflineLibrary::readRangeStream: throughput as a ratio to
//    `dd bs=256k` of the same file (both from the page cache).
// Usage: offline_bench [megabytes] [rounds]

#include "api/api.h"
#include "await_sync.h"
#include "loopback_body_server.h"
#include "offline/offline_library.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace orvanta;

namespace {

// Sorts its own copy, so the caller's list keeps its round order. With an even count the upper
// middle value wins: {1, 2, 3, 4} gives 3. Needs at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long long residentBytes()
{
    // The file counts in pages, total size first and resident size second, hence the
    // multiplication: 5000 resident pages of 4096 bytes are 20,480,000 bytes.
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Samples the resident set on its own thread, so the figure does not depend on the event loop.
class PeakResident
{
public:
    // Takes a first reading before the thread starts, so the peak is never empty. Whoever creates
    // one must call stop() exactly once before it is destroyed: destroying a thread that is still
    // joinable ends the program.
    PeakResident()
        : m_peak(residentBytes())
        , m_thread([this] {
            while (!m_stop) {
                // A separate load and store is enough here, because once the thread runs nothing
                // else writes m_peak.
                m_peak = std::max(m_peak.load(), residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    long long stop()
    {
        m_stop = true;
        m_thread.join();
        // One more reading after the join covers growth since the last sample, which may be a
        // sleep of 2 ms or more ago.
        return std::max(m_peak.load(), residentBytes());
    }

private:
    std::atomic<long long> m_peak;
    std::atomic<bool> m_stop{false};
    // Declared last so that m_peak and m_stop are initialised before the thread starts reading
    // them.
    std::thread m_thread;
};

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Wall time of a whole child process, so its start-up and exit count too. A non-zero exit or a
// crash is only reported on stderr; the time is returned all the same.
double runProcess(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    QProcess process;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double elapsed = seconds(timer);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
    return elapsed;
}

Track benchTrack(const QString &id)
{
    Track track;
    track.id = id;
    track.title = id;
    track.artist = QStringLiteral("Bench");
    return track;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Decimal megabytes, matching the division by 1e6 in the report: 200 gives 200,000,000 bytes.
    const long long length = megabytes * 1000 * 1000;

    testing::TempAppDirs dirs;
    testing::installMemoryCredentialStore();
    std::string pattern(1 << 20, '\0');
    // The multiplication alone would repeat every 256 bytes; i / 977 shifts the sequence by one
    // every 977 bytes. Byte 1 is 131, byte 2 is 262 & 0xFF = 6.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 131 + i / 977) & 0xFF);
    bench::LoopbackBodyServer server(pattern, length);
    Api::setOrigin(QUrl(server.origin()));
    testing::awaitSync(Api::saveToken(QStringLiteral("bench-token")));
    testing::awaitSync(OfflineLibrary::init());

    // Warm-up: the network stack and the thread pool are set up once per process.
    {
        bench::LoopbackBodyServer small(pattern, 1 << 20);
        Api::setOrigin(QUrl(small.origin()));
        testing::awaitSync(OfflineLibrary::download(benchTrack(QStringLiteral("warm-up"))));
        testing::awaitSync(OfflineLibrary::remove(QStringLiteral("warm-up")));
        // Must come before the block ends, since the small server is destroyed there and later
        // downloads need the large one.
        Api::setOrigin(QUrl(server.origin()));
    }

    const QString curlFile = dirs.root() + QStringLiteral("/curl.body");
    const QString address = server.origin() + QStringLiteral("/api/mobile/stream/c");
    std::vector<double> curlTimes, ourTimes, ceilingTimes;
    long long peakGrowth = 0;
    QString stored;
    for (int round = 0; round < rounds; ++round) {
        // What the server and the loopback give at most, with no disk involved.
        ceilingTimes.push_back(
            runProcess(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"),
                                                QStringLiteral("/dev/null"), address}));
        // The baseline for the ratio: unlike the run before it, this one writes a file, as the
        // library's download does.
        curlTimes.push_back(
            runProcess(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("-o"), curlFile, address}));
        if (QFileInfo(curlFile).size() != length)
            std::fprintf(stderr, "curl stored %lld bytes\n", QFileInfo(curlFile).size());
        // Each round then creates the file anew instead of overwriting an old one.
        QFile::remove(curlFile);

        const QString id = QStringLiteral("bench-%1").arg(round);
        // Read before the sampler exists, so the sampler thread's own memory counts towards the
        // growth.
        const long long before = residentBytes();
        PeakResident peak;
        QElapsedTimer timer;
        timer.start();
        const bool ok = testing::awaitSync(OfflineLibrary::download(benchTrack(id)));
        // Taken before peak.stop(), which waits for the sampler thread and would otherwise
        // lengthen the download time.
        ourTimes.push_back(seconds(timer));
        // Keeps the worst round, not the median. Stopping here also joins the thread before the
        // early return below.
        peakGrowth = std::max(peakGrowth, peak.stop() - before);
        if (!ok || OfflineLibrary::sizeOf(id) != length) {
            std::fprintf(stderr, "download failed\n");
            return 1;
        }
        // Only the last round's file stays, for the reading test: with three rounds bench-0 and
        // bench-1 are removed and bench-2 is kept.
        if (round + 1 < rounds)
            testing::awaitSync(OfflineLibrary::remove(id));
        else
            stored = id;
    }

    const double mb = double(length) / 1e6;
    const double curlTime = median(curlTimes), ourTime = median(ourTimes);
    std::printf("download of %.0f MB over loopback (median of %d):\n", mb, rounds);
    std::printf("  curl -o /dev/null:        %.3f s  (%.0f MB/s, no disk)\n", median(ceilingTimes),
                mb / median(ceilingTimes));
    std::printf("  curl -o:                  %.3f s  (%.0f MB/s)\n", curlTime, mb / curlTime);
    std::printf("  OfflineLibrary::download: %.3f s  (%.0f MB/s)\n", ourTime, mb / ourTime);
    // Both moved the same number of bytes, so the inverse ratio of times is the ratio of
    // throughputs: curl at 0.40 s against 0.50 s here gives 0.80.
    std::printf("  throughput ratio to curl: %.2f  (goal >= 0.8)\n", curlTime / ourTime);
    std::printf("  peak resident growth:     %.1f MB  (goal < 16 MB)\n", double(peakGrowth) / 1e6);

    // Reading the stored file back, both from the page cache.
    const QString file = *OfflineLibrary::fileFor(stored);
    std::vector<double> ddTimes, readTimes;
    for (int round = 0; round < rounds; ++round) {
        // Runs first in each round, so it has already read the whole file by the time the
        // library's turn comes. Its time includes starting the process, which the library's does
        // not.
        ddTimes.push_back(runProcess(QStringLiteral("dd"),
                                     {QStringLiteral("if=") + file, QStringLiteral("of=/dev/null"),
                                      QStringLiteral("bs=256k"), QStringLiteral("status=none")}));
        QElapsedTimer timer;
        timer.start();
        auto stream = OfflineLibrary::readRangeStream(stored, 0, length);
        long long read = 0;
        for (;;) {
            auto chunk = stream->next({});
            const auto *bytes = std::get_if<QByteArray>(&chunk);
            // Anything other than a non-empty byte array ends the loop, be it the end of the data
            // or a failure; the byte count below tells a short read from a full one.
            if (!bytes || bytes->isEmpty())
                break;
            read += bytes->size();
        }
        readTimes.push_back(seconds(timer));
        if (read != length) {
            std::fprintf(stderr, "readRangeStream gave %lld bytes\n", read);
            return 1;
        }
    }
    const double ddTime = median(ddTimes), readTime = median(readTimes);
    std::printf("reading the stored file (median of %d):\n", rounds);
    std::printf("  dd bs=256k:               %.3f s  (%.0f MB/s)\n", ddTime, mb / ddTime);
    std::printf("  readRangeStream:          %.3f s  (%.0f MB/s)\n", readTime, mb / readTime);
    std::printf("  throughput ratio to dd:   %.2f\n", ddTime / readTime);

    testing::awaitSync(OfflineLibrary::clearAll());
    return 0;
}
