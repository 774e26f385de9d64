// The download-to-file policy that stored tracks and update installers share: what counts as a
// complete body, and what is left on the disk either way.

#include "api/file_download.h"
#include "await_sync.h"
#include "fake_server.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::Reply;

namespace {

// `body` in chunked transfer coding, ended properly: the transfer itself is complete, whatever
// a Content-Length beside it says.
std::string chunked(const std::string &body)
{
    // A chunk is its size in hex, a line break, the data and a line break; a chunk of size zero
    // ends the body. For 1000 bytes the size line is "3e8". The body must not be empty, since its
    // own size line would then already be the end mark. 32 chars are enough for 16 hex digits, the
    // line break and the terminating zero.
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

} // namespace

// Downloads from a fake server into a fresh temporary directory, then compares the result, the
// directory's entries and the bytes on disk. The policy table varies the announced length, the
// coding, the cap and what already occupies the target.
class TestFileDownload : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;

    // Hidden and system entries are included so that a leftover shows up whatever its name. On
    // Unix the system filter is also what lists links whose target does not exist.
    QStringList entries() const
    {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeServer>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        m_server.reset();
        m_dir.reset();
    }

    // A maxBytes of 0 sets no cap: the rows that use it still store 300'000 bytes.
    void policy_data()
    {
        QTest::addColumn<int>("size");         // body bytes sent
        QTest::addColumn<int>("announced");    // Content-Length; -1: none, the close ends it
        QTest::addColumn<QString>("encoding"); // Content-Encoding, if any
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("existing"); // at the target beforehand: "", "file", "dir"
        QTest::addColumn<bool>("stored");

        QTest::newRow("length announced") << 300'000 << 300'000 << "" << 0 << "" << true;
        QTest::newRow("unknown length") << 300'000 << -1 << "" << 0 << "" << true;
        QTest::newRow("short body") << 200'000 << 300'000 << "" << 0 << "" << false;
        QTest::newRow("long body") << 300'000 << 200'000 << "" << 0 << "" << false;
        // "identity" means the body is not encoded, so the announced length still has to match and
        // 200'000 against 300'000 fails.
        QTest::newRow("identity coding counts")
            << 300'000 << 200'000 << "identity" << 0 << "" << false;
        // With a real coding the length describes the encoded bytes, so it can't be held against
        // what arrives and the same mismatch passes.
        QTest::newRow("other coding: length unknown")
            << 300'000 << 200'000 << "x-orvanta" << 0 << "" << true;
        // The cap is inclusive: exactly 300'000 bytes are stored, and one byte more is refused in
        // the next row.
        QTest::newRow("within the cap") << 300'000 << 300'000 << "" << 300'000 << "" << true;
        QTest::newRow("over the cap") << 300'001 << 300'001 << "" << 300'000 << "" << false;
        QTest::newRow("rename over an existing file")
            << 300'000 << 300'000 << "" << 0 << "file" << true;
        QTest::newRow("short body leaves the existing file")
            << 200'000 << 300'000 << "" << 0 << "file" << false;
        QTest::newRow("rename over a directory fails")
            << 300'000 << 300'000 << "" << 0 << "dir" << false;
    }
    void policy()
    {
        QFETCH(int, size);
        QFETCH(int, announced);
        QFETCH(QString, encoding);
        QFETCH(int, maxBytes);
        QFETCH(QString, existing);
        QFETCH(bool, stored);

        const std::string body = testing::patternBody(std::size_t(size));
        Reply reply;
        // Keeps the server from adding its own correct length, so that the header added below can
        // announce a wrong one.
        reply.omitContentLength = true;
        if (announced >= 0) {
            // Chunked, so the transfer completes whatever the length says.
            reply.headers.emplace_back("Transfer-Encoding", "chunked");
            reply.headers.emplace_back("Content-Length", std::to_string(announced));
            reply.body = chunked(body);
        } else
            reply.body = body;
        if (!encoding.isEmpty())
            reply.headers.emplace_back("Content-Encoding", encoding.toStdString());
        m_server->route("GET", "/file", reply);

        const QString target = m_dir->filePath(QStringLiteral("stored"));
        if (existing == QLatin1String("file")) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        } else if (existing == QLatin1String("dir")) {
            // The inner directory makes the target non-empty, so a rename can't replace it, and it
            // gives the test something to look for afterwards.
            QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        }

        FileDownload::Options options;
        options.request.url = QUrl(m_server->origin() + QStringLiteral("/file"));
        options.request.timeLimit = 30s;
        options.maxBytes = maxBytes;
        // The callback holds this list by reference, so it has to outlive the download; awaitSync
        // below returns only when that is over.
        QList<double> shares;
        options.progress = [&shares](double share) { shares.append(share); };

        QCOMPARE(awaitSync(FileDownload::toFile(target, std::move(options))), stored);

        // Never a partial file left, whatever happened.
        QCOMPARE(entries(), existing.isEmpty() && !stored ? QStringList{} : QStringList{"stored"});
        if (stored) {
            QCOMPARE(testing::readBytes(target), QByteArray::fromStdString(body));
            // Private to its owner, as it was written.
            const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                | QFileDevice::ReadOther | QFileDevice::WriteOther;
            QVERIFY(!(QFileInfo(target).permissions() & others));
            // Progress is a share of the announced length, so the final 1.0 is checked only where
            // a plain length was sent; without a length no progress may be reported at all.
            if (announced > 0 && encoding.isEmpty()) {
                QVERIFY(!shares.isEmpty());
                QCOMPARE(shares.last(), 1.0);
            }
        } else if (existing == QLatin1String("file")) {
            // The old bytes survive a failed download, so the body must not be written into the
            // target before it is known to be complete.
            QCOMPARE(testing::readBytes(target), QByteArray("old"));
        } else if (existing == QLatin1String("dir")) {
            QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
        }
        if (announced < 0)
            QVERIFY(shares.isEmpty());
    }

    // A link planted at the partial file's name is neither written through nor left behind.
    void partialFileLinkIsNotFollowed()
    {
        // The linked file lives in a separate directory, so entries() lists only what the download
        // leaves beside the target.
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        // Closing flushes "keep" to the disk, so the later comparison reads the real content.
        file.close();
        const QString target = m_dir->filePath(QStringLiteral("stored"));
        QVERIFY(QFile::link(victim, target + QLatin1String(FileDownload::partialSuffix)));
        Reply reply;
        // The reply is complete and ordinary, which leaves the link as the only reason for the
        // download to fail.
        reply.body = testing::patternBody(1000);
        m_server->route("GET", "/file", reply);

        FileDownload::Options options;
        options.request.url = QUrl(m_server->origin() + QStringLiteral("/file"));
        QVERIFY(!awaitSync(FileDownload::toFile(target, std::move(options))));

        QCOMPARE(testing::readBytes(victim), QByteArray("keep"));
        // Neither the link nor a target file remains after the refusal.
        QCOMPARE(entries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFileDownload)
#include "tst_file_download.moc"
