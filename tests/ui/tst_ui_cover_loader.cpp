/*
 * Checks how covers are fetched, cropped, cached and shown, using a local fake server and a
 * temporary cache directory for each test that loads something. Most pictures come from one
 * generated PNG whose red and green areas reveal which part was kept. loadNow() turns the loader's
 * callback into a blocking call, while tests about shared or abandoned requests call load()
 * directly and slow the server down. The frame and side calculations are tested on CoverImage
 * without any server.
 */
#include "ui/cover_image.h"
#include "ui/cover_loader.h"

#include "fake_server.h"
#include "test_environment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using orvanta::testing::FakeServer;
using orvanta::testing::Reply;
using orvanta::testing::TempAppDirs;
using orvanta::ui::CoverImage;
using orvanta::ui::CoverLoader;

namespace {

// 200 x 100: red bands left and right of a green centred square, so a centred crop is green.
std::string widePng()
{
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The temporary painter is gone at the end of the statement, so the image is free to be saved
    // below.
    QPainter(&image).fillRect(50, 0, 100, 100, Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Gives the same bytes on each call, which lets a test compare a stored file with a fresh
// widePng().
Reply pngReply()
{
    Reply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = widePng();
    return reply;
}

// Loads through `loader` and waits for the answer.
std::optional<QImage> loadNow(CoverLoader &loader, const QUrl &url, int side)
{
    // Lives only as long as this call. After a timeout it is destroyed on return, so a late answer
    // has no receiver and cannot write into the local result.
    QObject receiver;
    std::optional<QImage> result;
    loader.load(url, side, &receiver, [&](const QImage &image) { result = image; });
    // An empty optional means no answer within 10 seconds. A failed load does answer, with a null
    // image, so callers check the two separately.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
        return std::nullopt;
    return result;
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls each slot once per row of
// the slot with the same name plus _data. Tests share no members, so each can run alone.
class CoverLoaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeSide_data();
    void decodeSide();
    void decodesTheCentredSquareAtTheAskedSide_data();
    void decodesTheCentredSquareAtTheAskedSide();
    void keepsCoversOnDiskAcrossRestarts();
    void storedCopyIsThePlainPicture();
    void failuresGiveANullImage_data();
    void failuresGiveANullImage();
    void sameCoverIsFetchedOnce();
    void goneReceiverIsNotCalled();
    void coverImageStatus();
    void frameImage_data();
    void frameImage();
};

void CoverLoaderTest::decodeSide_data()
{
    QTest::addColumn<qreal>("size");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("expected");
    // The expected side is size times ratio, rounded to the nearest pixel with halves going up: 45
    // x 1.5 = 67.5 gives 68, 46 x 1.75 = 80.5 gives 81, while 172 x 1.1 = 189.2 gives 189.
    QTest::newRow("44 at 1") << 44.0 << 1.0 << 44;
    QTest::newRow("44 at 1.25") << 44.0 << 1.25 << 55;
    QTest::newRow("45 at 1.5, half up") << 45.0 << 1.5 << 68;
    QTest::newRow("46 at 1.75, half up") << 46.0 << 1.75 << 81;
    QTest::newRow("44 at 1.125, half up") << 44.0 << 1.125 << 50;
    QTest::newRow("56 at 2") << 56.0 << 2.0 << 112;
    QTest::newRow("172 at 1.1, down") << 172.0 << 1.1 << 189;
}

void CoverLoaderTest::decodeSide()
{
    QFETCH(qreal, size);
    QFETCH(qreal, ratio);
    QFETCH(int, expected);
    QCOMPARE(CoverImage::decodeSide(size, ratio), expected);
}

void CoverLoaderTest::decodesTheCentredSquareAtTheAskedSide_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QSize>("expected");
    // The source is 200 x 100, so its centred square is 100 x 100. Side 46 shrinks that square,
    // 150 enlarges it, and 0 asks for the whole picture uncropped.
    QTest::newRow("fixed side") << 46 << QSize(46, 46);
    QTest::newRow("larger than the source") << 150 << QSize(150, 150);
    QTest::newRow("own size") << 0 << QSize(200, 100);
}

void CoverLoaderTest::decodesTheCentredSquareAtTheAskedSide()
{
    QFETCH(int, side);
    QFETCH(QSize, expected);
    TempAppDirs dirs;
    FakeServer server;
    server.route("GET", "/covers/a.png", pngReply());
    CoverLoader loader(dirs.root() + QStringLiteral("/image_cache"));

    const auto image = loadNow(loader, QUrl(server.origin() + QStringLiteral("/covers/a.png")),
                               side);
    QVERIFY(image);
    QCOMPARE(image->size(), expected);
    // Only a cropped picture is green up to its edges; the uncropped one keeps its red bands, so
    // the colours are not checked for side 0.
    if (side > 0) {
        // Sampled one pixel in from the left, and below from the right, where scaling does not
        // blend with the border. A picture squeezed rather than cropped would be red here.
        QCOMPARE(QColor(image->pixel(1, 1)).green(), 255);
        QCOMPARE(QColor(image->pixel(side - 2, side / 2)).red(), 0);
    }
}

void CoverLoaderTest::keepsCoversOnDiskAcrossRestarts()
{
    TempAppDirs dirs;
    const QString cacheDir = dirs.root() + QStringLiteral("/image_cache");
    QUrl url;
    {
        // This block ends the first loader and then the server, so whatever is found afterwards
        // can only come from the cache directory.
        FakeServer server;
        server.route("GET", "/covers/b.png", pngReply());
        url = QUrl(server.origin() + QStringLiteral("/covers/b.png"));
        CoverLoader first(cacheDir);
        const auto image = loadNow(first, url, 44);
        QVERIFY(image && !image->isNull());
        QCOMPARE(server.requestCount(), std::size_t(1));
    }
    QVERIFY(!QDir(cacheDir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));

    // The server is gone: a new loader (a restarted app) still has the picture.
    CoverLoader second(cacheDir);
    // cached() answers from memory alone. A null image here proves that the load below is served
    // from disk and not from something the first loader left behind.
    QVERIFY(second.cached(url, 44).isNull());
    const auto image = loadNow(second, url, 44);
    QVERIFY(image);
    QVERIFY(!image->isNull());
    QCOMPARE(image->size(), QSize(44, 44));
}

void CoverLoaderTest::storedCopyIsThePlainPicture()
{
    TempAppDirs dirs;
    FakeServer server;
    server.route("GET", "/covers/c.png", pngReply());
    const QUrl url(server.origin() + QStringLiteral("/covers/c.png"));
    CoverLoader loader(dirs.root() + QStringLiteral("/image_cache"));
    QCOMPARE(loader.storedCopy(url), QString()); // not fetched yet
    // Only the answer is needed here: loading at side 44 fills the disk cache, and the checks
    // below show that the stored file is still the full original, not the 44 pixel version.
    QVERIFY(loadNow(loader, url, 44));

    const QString path = loader.storedCopy(url);
    QFile copy(path);
    QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(copy.readAll().toStdString(), widePng()); // the bytes as sent, not a cache record
    // Asking again gives the same path, and the request count below stays at 1, so neither call
    // went back to the server.
    QCOMPARE(loader.storedCopy(url), path);
    QCOMPARE(server.requestCount(), std::size_t(1));

    const QString local = dirs.root() + QStringLiteral("/local.png");
    // Opening for writing creates an empty file, and the temporary closes it at once. A local
    // address therefore gives back its own path because the file exists, whatever its content; the
    // missing one gives an empty string.
    QVERIFY(QFile(local).open(QIODevice::WriteOnly));
    QCOMPARE(loader.storedCopy(QUrl::fromLocalFile(local)), local);
    QCOMPARE(loader.storedCopy(QUrl::fromLocalFile(local + QStringLiteral(".gone"))), QString());
}

void CoverLoaderTest::failuresGiveANullImage_data()
{
    QTest::addColumn<QString>("path");
    // No route is set for this path, so the server has nothing to serve. The empty path in the
    // last row is a marker for the address without a listening server.
    QTest::newRow("not found") << QStringLiteral("/covers/missing.png");
    QTest::newRow("not an image") << QStringLiteral("/covers/text.png");
    QTest::newRow("cut short") << QStringLiteral("/covers/cut.png");
    QTest::newRow("unreachable") << QString();
}

void CoverLoaderTest::failuresGiveANullImage()
{
    QFETCH(QString, path);
    TempAppDirs dirs;
    FakeServer server;
    Reply text;
    text.body = "<html>not a picture</html>";
    server.route("GET", "/covers/text.png", text);
    Reply cut = pngReply();
    // The connection ends after 40 bytes of the body, so the image header may arrive but the
    // picture cannot be complete.
    cut.dropAfterBytes = 40;
    server.route("GET", "/covers/cut.png", cut);
    CoverLoader loader(dirs.root() + QStringLiteral("/image_cache"));

    const QUrl url = path.isEmpty() ? QUrl(QStringLiteral("http://127.0.0.1:1/cover.png"))
                                    : QUrl(server.origin() + path);
    const auto image = loadNow(loader, url, 44);
    // Both checks matter: the first proves that the callback came at all, the second that it
    // carried a null image. A loader that stayed silent on failure would fail the first.
    QVERIFY(image);
    QVERIFY(image->isNull());
}

void CoverLoaderTest::sameCoverIsFetchedOnce()
{
    TempAppDirs dirs;
    FakeServer server;
    Reply slow = pngReply();
    // The delay keeps the first request open while the others are made, so they have to join it.
    slow.delay = std::chrono::milliseconds(100);
    server.route("GET", "/covers/c.png", slow);
    CoverLoader loader(dirs.root() + QStringLiteral("/image_cache"));
    const QUrl url(server.origin() + QStringLiteral("/covers/c.png"));

    QObject receiver;
    int answers = 0;
    // The three calls run without returning to the event loop. Only pictures that are not null are
    // counted, so three failures would not pass as three answers.
    for (int i = 0; i < 3; ++i)
        loader.load(url, 48, &receiver, [&](const QImage &image) { answers += !image.isNull(); });
    QTRY_COMPARE(answers, 3);
    QCOMPARE(server.requestCount(), std::size_t(1));
    // The decoded picture is kept in memory by address and side, so it is found for 48, the side
    // just loaded.
    QVERIFY(!loader.cached(url, 48).isNull());
    // A different side is decoded anew (from the disk cache, not the network).
    const auto other = loadNow(loader, url, 96);
    QVERIFY(other && other->size() == QSize(96, 96));
}

void CoverLoaderTest::goneReceiverIsNotCalled()
{
    TempAppDirs dirs;
    FakeServer server;
    Reply slow = pngReply();
    slow.delay = std::chrono::milliseconds(100);
    server.route("GET", "/covers/d.png", slow);
    CoverLoader loader(dirs.root() + QStringLiteral("/image_cache"));
    const QUrl url(server.origin() + QStringLiteral("/covers/d.png"));

    // The flags and the kept receiver are declared outside the block below, because the answer
    // arrives after that block has ended.
    bool goneCalled = false;
    bool keptCalled = false;
    QObject kept;
    {
        // Destroyed at the end of the block while the delayed reply is still on its way. Both
        // receivers ask for the same picture, so losing one must not cancel the request for the
        // other.
        QObject gone;
        loader.load(url, 40, &gone, [&](const QImage &) { goneCalled = true; });
        loader.load(url, 40, &kept, [&](const QImage &) { keptCalled = true; });
    }
    // Waiting for the kept receiver shows that the answer has been handed out; only then does an
    // unset goneCalled mean anything.
    QTRY_VERIFY(keptCalled);
    QVERIFY(!goneCalled);
}

void CoverLoaderTest::coverImageStatus()
{
    TempAppDirs dirs;
    FakeServer server;
    server.route("GET", "/covers/e.png", pngReply());

    CoverImage image;
    image.setDecodeSize(44);
    QCOMPARE(image.status(), CoverImage::Null);

    QSignalSpy statuses(&image, &CoverImage::statusChanged);
    image.setSource(QUrl(server.origin() + QStringLiteral("/covers/e.png")));
    // Read without running the event loop, so Loading has to be set within setSource() itself,
    // even though the picture arrives later.
    QCOMPARE(image.status(), CoverImage::Loading);
    QTRY_COMPARE(image.status(), CoverImage::Ready);
    QCOMPARE(image.decodedSize(), QSize(44, 44));

    image.setSource(QUrl(QStringLiteral("http://127.0.0.1:1/cover.png")));
    QTRY_COMPARE(image.status(), CoverImage::Error);
    // The failed load also drops the earlier 44 x 44 picture, rather than leaving it behind the
    // error status.
    QCOMPARE(image.decodedSize(), QSize(0, 0));

    // An empty address goes back to Null at once, with no wait and no error.
    image.setSource(QUrl());
    QCOMPARE(image.status(), CoverImage::Null);
}

void CoverLoaderTest::frameImage_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<bool>("shared");
    // Pixels can be shared only when nothing changes: the sizes match and the corners are square.
    // The next row has the same sizes but needs its corners cut, which takes a new image.
    QTest::newRow("the frame's size, square corners")
        << QSize(40, 40) << QSize(40, 40) << 0.0 << true;
    QTest::newRow("the frame's size, round corners")
        << QSize(40, 40) << QSize(40, 40) << 8.0 << false;
    QTest::newRow("larger, scaled down") << QSize(80, 80) << QSize(40, 40) << 0.0 << false;
    QTest::newRow("wide, centre cut") << QSize(80, 40) << QSize(40, 40) << 0.0 << false;
    QTest::newRow("tall into a wide frame") << QSize(40, 80) << QSize(40, 20) << 4.0 << false;
}

void CoverLoaderTest::frameImage()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, frame);
    QFETCH(qreal, radius);
    QFETCH(bool, shared);
    // Green in the centred part with the frame's proportions, red outside it.
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The smaller ratio gives the largest part with the frame's shape that still fits the picture.
    // For 40 x 80 into 40 x 20 the ratios are 1 and 4, so the part is 40 x 20 and starts at y =
    // 30. For 80 x 40 into 40 x 40 it is 40 x 40 and starts at x = 20.
    const qreal scale = std::min(qreal(picture.width()) / frame.width(),
                                 qreal(picture.height()) / frame.height());
    const QSizeF part = QSizeF(frame) * scale;
    QPainter(&image).fillRect(QRectF(QPointF((picture.width() - part.width()) / 2,
                                             (picture.height() - part.height()) / 2),
                                     part),
                              Qt::green);

    // constBits() is used in the comparison below because it does not detach; equal pointers then
    // mean that both images share one buffer.
    const QImage shown = CoverImage::frameImage(image, frame, radius);
    QCOMPARE(shown.size(), frame);
    // Nothing to cut: the picture's own pixels, not a copy.
    QCOMPARE(shown.constBits() == image.constBits(), shared);
    const QPoint middle(frame.width() / 2, frame.height() / 2);
    QCOMPARE(shown.pixelColor(middle), QColor(Qt::green));
    // The samples near the edges catch a crop that is off centre, since red would then come in
    // from one side. They stay one pixel inside, along the middle lines, clear of the round
    // corners.
    QCOMPARE(shown.pixelColor(1, middle.y()), QColor(Qt::green));
    QCOMPARE(shown.pixelColor(frame.width() - 2, middle.y()), QColor(Qt::green));
    QCOMPARE(shown.pixelColor(middle.x(), frame.height() - 2), QColor(Qt::green));
    // A rounded frame leaves its outermost corner fully transparent; a square one is opaque up to
    // the corner.
    QCOMPARE(qAlpha(shown.pixel(0, 0)), radius > 0 ? 0 : 255);
}

// The test class is declared in this source file, so its moc output has to be included after it.
QTEST_MAIN(CoverLoaderTest)
#include "tst_ui_cover_loader.moc"
