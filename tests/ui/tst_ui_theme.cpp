/*
 * Checks text styles, embedded fonts, icons and image assets against what is actually rendered or
 * resolved, not only against the tables that describe them. initTestCase() loads the fonts first,
 * and the font and icon tests depend on that. Styles are tested through the free functions and
 * through Theme, which takes its options as a map as QML passes them. Icon code points are
 * compared with the icon font's own style sheet, and glyphs and assets are then checked pixel by
 * pixel.
 */
#include "ui/icon_provider.h"
#include "ui/icons.h"
#include "ui/qml_setup.h"
#include "ui/theme.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using orvanta::ui::body;
using orvanta::ui::display;
using orvanta::ui::IconImageProvider;
using orvanta::ui::TextStyle;
using orvanta::ui::Theme;

class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void displayWeights_data();
    void displayWeights();
    void bodyWeights_data();
    void bodyWeights();
    void displayMetrics();
    void textRoles_data();
    void textRoles();
    void familiesAreEmbeddedWithCyrillic_data();
    void familiesAreEmbeddedWithCyrillic();
    void tabularDigits_data();
    void tabularDigits();
    void iconsMatchTheIconFont();
    void iconAddresses();
    void renderedAssets();
};

void ThemeTest::initTestCase()
{
    // Runs once before the other slots. If it fails, Qt Test skips them, which spares a run of
    // misleading errors about missing families.
    QVERIFY(orvanta::ui::loadFonts());
}

void ThemeTest::displayWeights_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("expected");
    for (int w : {400, 500, 600, 700, 800})
        QTest::addRow("%d kept", w) << w << w;
    // An unsupported weight falls back to 700 and not to the nearest one: 100 does not become 400,
    // and 650 does not become 600.
    for (int w : {100, 300, 650, 900})
        QTest::addRow("%d gives 700", w) << w << 700;
}

void ThemeTest::displayWeights()
{
    QFETCH(int, asked);
    QFETCH(int, expected);
    QCOMPARE(display(asked, 20).weight, expected);
    // The method offered to QML has to agree with the free function for the same input.
    QCOMPARE(Theme().display(asked, 20).weight, expected);
}

void ThemeTest::bodyWeights_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("expected");
    for (int w : {400, 500, 600, 700, 800})
        QTest::addRow("%d kept", w) << w << w;
    // The same set of weights is accepted as for display text, but the fallback here is 400.
    for (int w : {100, 300, 650, 900})
        QTest::addRow("%d gives 400", w) << w << 400;
}

void ThemeTest::bodyWeights()
{
    QFETCH(int, asked);
    QFETCH(int, expected);
    QCOMPARE(body(14, Qt::white, 0, asked).weight, expected);
    // From QML the weight arrives as a named entry in a map, while the C++ function takes it as
    // its fourth argument; both must apply the same fallback.
    const TextStyle fromQml = Theme().body(14, {{QStringLiteral("weight"), asked}});
    QCOMPARE(fromQml.weight, expected);
    // Also checked on the QFont, because that is what text is drawn with.
    QCOMPARE(fromQml.font().weight(), expected);
}

void ThemeTest::displayMetrics()
{
    const TextStyle style = display(700, 28);
    QCOMPARE(style.family, QStringLiteral("Unbounded"));
    QCOMPARE(style.color, QColor(Qt::white));
    // For size 28 the spacing is -0.022 of the size. In steps of 1/64 that is about -39.4, so the
    // font can hold only -39/64 = -0.609, which is why the check on the font below allows a
    // difference of one step.
    QVERIFY(qFuzzyCompare(style.letterSpacing, -0.616));
    QVERIFY(qFuzzyCompare(style.lineHeight(), 28 * 1.16));
    // QFont keeps spacing in 1/64 pixel steps.
    QVERIFY(qAbs(style.font().letterSpacing() - -0.616) <= 1.0 / 64);
    // The spacing is a number of pixels; read as a percentage, the same value would mean something
    // quite different.
    QCOMPARE(style.font().letterSpacingType(), QFont::AbsoluteSpacing);

    // Colour and height are given together to show that each option is picked up by name. A height
    // of 1.5 at size 15 makes a line of 22.5 pixels.
    const TextStyle options = Theme().body(
        15,
        {{QStringLiteral("color"), QStringLiteral("#9C9AA8")}, {QStringLiteral("height"), 1.5}});
    QCOMPARE(options.family, QStringLiteral("Manrope"));
    QCOMPARE(options.color, QColor(0x9C, 0x9A, 0xA8));
    QVERIFY(qFuzzyCompare(options.lineHeight(), 22.5));
    // Without a height option the line height is 0, which stands for "not set" and is not a
    // measured value.
    QCOMPARE(Theme().body(15).lineHeight(), 0.0);
}

void ThemeTest::textRoles_data()
{
    QTest::addColumn<TextStyle>("role");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("weight");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<QColor>("color");
    const QString unbounded = QStringLiteral("Unbounded");
    const QString manrope = QStringLiteral("Manrope");
    const QColor white(Qt::white);
    // Each row gives family, weight, size, height factor and colour. The two label roles have a
    // height of 0, meaning that none is set.
    QTest::newRow("headline medium")
        << Theme::headlineMedium() << unbounded << 700 << 24.0 << 1.16 << white;
    QTest::newRow("title large") << Theme::titleLarge() << unbounded << 700 << 19.0 << 1.16
                                 << white;
    QTest::newRow("title medium") << Theme::titleMedium() << unbounded << 600 << 16.0 << 1.16
                                  << white;
    QTest::newRow("body large") << Theme::bodyLarge() << manrope << 400 << 16.0 << 1.5 << white;
    QTest::newRow("body medium") << Theme::bodyMedium() << manrope << 400 << 15.0 << 1.5 << white;
    QTest::newRow("body small") << Theme::bodySmall() << manrope << 400 << 13.0 << 1.4
                                << QColor(0x9C, 0x9A, 0xA8);
    QTest::newRow("label large") << Theme::labelLarge() << manrope << 600 << 14.0 << 0.0 << white;
    QTest::newRow("label small") << Theme::labelSmall() << manrope << 400 << 12.0 << 0.0
                                 << QColor(0x66, 0x64, 0x6F);
    QTest::newRow("title bar") << Theme::appBarTitle() << unbounded << 700 << 20.0 << 1.16 << white;
}

void ThemeTest::textRoles()
{
    QFETCH(TextStyle, role);
    QFETCH(QString, family);
    QFETCH(int, weight);
    QFETCH(qreal, size);
    QFETCH(qreal, height);
    QFETCH(QColor, color);
    // The fields are compared one by one, so a failure names the property that differs.
    QCOMPARE(role.family, family);
    QCOMPARE(role.weight, weight);
    QCOMPARE(role.size, size);
    QCOMPARE(role.height, height);
    QCOMPARE(role.color, color);
}

void ThemeTest::familiesAreEmbeddedWithCyrillic_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("weight");
    // Three families with five weights make fifteen rows, so a single missing weight shows up
    // under its own name.
    for (const char *family : {"Manrope", "Manrope Tabular", "Unbounded"}) {
        for (int weight : {400, 500, 600, 700, 800})
            QTest::addRow("%s %d", family, weight) << QString::fromLatin1(family) << weight;
    }
}

void ThemeTest::familiesAreEmbeddedWithCyrillic()
{
    QFETCH(QString, family);
    QFETCH(int, weight);
    QFont font(family);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setPixelSize(20);
    // A QFont silently falls back to another family when the asked one is missing. QFontInfo
    // reports the font that was really matched, so a missing family or weight shows here.
    const QFontInfo info(font);
    QCOMPARE(info.family(), family);
    QCOMPARE(static_cast<int>(info.weight()), weight);
    const QFontMetrics metrics(font);
    // A sample of Cyrillic letters in both cases, with the long dash and the angle quotes used in
    // Russian text. Each must have a glyph in the font itself.
    for (QChar c : QStringLiteral("ЖжЁёЩщЪъЫыЭэЮюЯя—«»"))
        QVERIFY2(metrics.inFont(c), qPrintable(QStringLiteral("missing ") + c));
}

void ThemeTest::tabularDigits_data()
{
    QTest::addColumn<int>("weight");
    for (int weight : {400, 500, 600, 700, 800})
        QTest::addRow("%d", weight) << weight;
}

// Times and counts that change in place keep their width: every digit of the tabular style
// has one advance, where the plain style's digits differ.
void ThemeTest::tabularDigits()
{
    QFETCH(int, weight);
    // Collects the different digit widths in a set: one entry means that all ten digits are
    // equally wide.
    const auto advances = [](const TextStyle &style) {
        const QFontMetricsF metrics(style.font());
        QSet<qreal> widths;
        for (QChar digit : QStringLiteral("0123456789"))
            widths.insert(metrics.horizontalAdvance(digit));
        return widths;
    };
    // Both styles are built from the same weight, so the tabular flag is the only difference
    // between them.
    const QVariantMap weightOption{{QStringLiteral("weight"), weight}};
    QVariantMap tabularOptions = weightOption;
    tabularOptions.insert(QStringLiteral("tabular"), true);
    const TextStyle tabular = Theme().body(12, tabularOptions);
    QCOMPARE(tabular.family, QStringLiteral("Manrope Tabular"));
    QCOMPARE(tabular.weight, weight);
    // The style naming the family is not enough; the font system has to resolve it to that family
    // too.
    QCOMPARE(QFontInfo(tabular.font()).family(), QStringLiteral("Manrope Tabular"));
    QCOMPARE(advances(tabular).size(), 1);
    // The plain style is the counter-check. If its digits had one width as well, the test above
    // would prove nothing about the tabular family.
    QVERIFY(advances(Theme().body(12, weightOption)).size() > 1);
    // "1:05" and "0:00" are as wide as each other.
    const QFontMetricsF metrics(tabular.font());
    // Whole strings are measured here, so spacing adjustments between neighbouring characters
    // would show too, not just single digit widths.
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("1:11")),
             metrics.horizontalAdvance(QStringLiteral("0:00")));
}

void ThemeTest::iconsMatchTheIconFont()
{
    // The path comes from a macro set by the build, and it has to expand to a string literal.
    QFile css(QStringLiteral(ORVANTA_ICON_CSS));
    QVERIFY2(css.open(QIODevice::ReadOnly), qPrintable(css.fileName()));
    QHash<QString, char32_t> published;
    // Captures the icon name after .mdi- and the hexadecimal code inside the content string. The
    // code is read in base 16 and kept as char32_t, since it may lie beyond 16 bits.
    static const QRegularExpression rule(
        QStringLiteral(R"(\.mdi-([a-z0-9-]+)::before\s*\{\s*content:\s*"\\([0-9A-Fa-f]+)\")"));
    const QString text = QString::fromUtf8(css.readAll());
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        published.insert(match.captured(1), match.captured(2).toUInt(nullptr, 16));
    }
    // Guards the parsing itself: if the style sheet changed its layout and the pattern matched
    // little or nothing, the test stops here instead of blaming the first icon in the table.
    QVERIFY(published.size() > 1000);

    QSet<QString> names;
    for (const auto &entry : orvanta::ui::iconTable()) {
        const QString name = QString::fromLatin1(entry.name);
        // A name may appear only once, as the lookup by name could return just one of two entries.
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
        const QString glyphName = QString::fromLatin1(entry.glyphName);
        // Checked before value() is used, because value() gives 0 for an unknown name and the
        // message would then hide the real cause.
        QVERIFY2(published.contains(glyphName), qPrintable(glyphName));
        QCOMPARE(entry.codePoint, published.value(glyphName));
        // The lookup by name has to lead back to the same entry that the table lists.
        QCOMPARE(orvanta::ui::iconCodePoint(name), std::optional<char32_t>(entry.codePoint));

        // The glyph is really in the embedded font: drawn, it covers a good part of its square
        // in the asked colour and leaves the corners free.
        const QImage image = IconImageProvider::render(name, QColor(0x1D, 0xB9, 0x54), 48);
        QCOMPARE(image.size(), QSize(48, 48));
        // Only fully opaque pixels are counted and compared, because smoothed edges have partial
        // alpha and their colour may be off by rounding.
        int inked = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 255) {
                    ++inked;
                    QCOMPARE(QColor(pixel), QColor(0x1D, 0xB9, 0x54));
                }
            }
        }
        // 48 of the 2304 pixels is about 2 percent: low enough for thin outlines, high enough to
        // catch an empty image.
        QVERIFY2(inked >= 48, qPrintable(name + QStringLiteral(" draws too little")));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
    // The loop above checks only what the table contains and would not notice a removed entry, so
    // these names are asked for explicitly.
    for (const char *kind : {"home", "search", "queue", "heart", "offline-pin", "person",
                             "download", "equaliser", "music-note", "skip-next", "play-circle",
                             "pause-circle", "no-network", "search-off", "music-off", "error"})
        QVERIFY2(names.contains(QString::fromLatin1(kind)), kind);
}

void ThemeTest::iconAddresses()
{
    IconImageProvider provider;
    QSize size;
    // The address is the icon name, a slash and the colour as six hexadecimal digits. The provider
    // also reports the size through the pointer.
    const QImage heart = provider.requestImage(QStringLiteral("heart/ff4fd8"), &size,
                                               QSize(28, 28));
    QCOMPARE(size, QSize(28, 28));
    // The sample lies just below the centre, inside the body of the heart.
    QCOMPARE(QColor(heart.pixel(14, 16)), QColor(0xFF, 0x4F, 0xD8));

    // An unknown name gives an empty square of the asked size and a warning, not a failure.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no icon named")));
    // The expected warning has to be announced before this call. The test also fails if the
    // warning never comes.
    const QImage unknown = provider.requestImage(QStringLiteral("no-such-icon/ffffff"), &size,
                                                 QSize(20, 20));
    QCOMPARE(size, QSize(20, 20));
    QCOMPARE(qAlpha(unknown.pixel(10, 10)), 0);
    // The lookup itself reports an unknown name with an empty optional.
    QVERIFY(!orvanta::ui::iconCodePoint(QStringLiteral("no-such-icon")));
}

void ThemeTest::renderedAssets()
{
    const QImage logo(QStringLiteral(":/assets/img/logo.png"));
    QCOMPARE(logo.size(), QSize(256, 256));
    // Opaque at the top centre and transparent in the corner, so the logo has kept its alpha
    // channel.
    QCOMPARE(qAlpha(logo.pixel(128, 20)), 255);
    QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);

    QImageReader icon(QStringLiteral(":/assets/img/app_icon.ico"));
    QVERIFY2(icon.canRead(), qPrintable(icon.errorString()));
    QCOMPARE(icon.imageCount(), 4);
    QList<int> sides;
    for (int i = 0; i < icon.imageCount(); ++i) {
        // An .ico file holds several pictures, so the reader has to be moved to each one before
        // read().
        QVERIFY(icon.jumpToImage(i));
        const QImage image = icon.read();
        QVERIFY2(!image.isNull(), qPrintable(icon.errorString()));
        QCOMPARE(image.width(), image.height());
        sides.append(image.width());
        // The opaque sample scales with the picture: at 16 pixels it is (8, 2), at 256 it is (128,
        // 32).
        const int mid = image.width() / 2;
        // The tile is opaque inside and its rounded corners are transparent.
        QCOMPARE(qAlpha(image.pixel(mid, image.height() / 8)), 255);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
    // Sorted because the order of pictures within the file does not matter, only that these four
    // sizes are there.
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, QList<int>({16, 32, 48, 256}));
}

QTEST_MAIN(ThemeTest)
#include "tst_ui_theme.moc"
