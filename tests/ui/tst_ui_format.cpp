/*
 * Checks the text made for counts, durations and sizes, mostly through tables of input and
 * expected output. The first three tests call the C++ functions directly; the last evaluates
 * expressions against the Format object in QML, which adds null, undefined and fractional values
 * that script code can pass. Each table slot feeds the test slot of the same name.
 */
#include "ui/format.h"
#include "ui/qml_setup.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the QML module into a static build; qmlHelpers() imports it by name.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using orvanta::ui::formatBytes;
using orvanta::ui::formatDuration;
using orvanta::ui::plural;

class FormatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pluralTrackForms_data();
    void pluralTrackForms();
    void formatDurationTable_data();
    void formatDurationTable();
    void formatBytesTable_data();
    void formatBytesTable();
    void qmlHelpers_data();
    void qmlHelpers();
};

void FormatTest::pluralTrackForms_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("expected");
    // The last digit picks the form: 1 takes the first, 2 to 4 the second, the rest the third.
    // Numbers ending in 11 to 14 are the exception and take the third, so 21 and 101 read like 1,
    // but 111 and 112 do not read like 1 and 2. 12345 ends in 5 and takes the third.
    const QList<QPair<qint64, const char *>> rows{
        {0, "0 треков"},    {1, "1 трек"},       {2, "2 трека"},          {4, "4 трека"},
        {5, "5 треков"},    {11, "11 треков"},   {12, "12 треков"},       {13, "13 треков"},
        {14, "14 треков"},  {19, "19 треков"},   {20, "20 треков"},       {21, "21 трек"},
        {22, "22 трека"},   {25, "25 треков"},   {101, "101 трек"},       {102, "102 трека"},
        {104, "104 трека"}, {111, "111 треков"}, {112, "112 треков"},     {114, "114 треков"},
        {121, "121 трек"},  {1001, "1001 трек"}, {12345, "12345 треков"},
    };
    // Rows are named by their number, so a failure shows at once which count went wrong.
    for (const auto &[n, expected] : rows)
        QTest::addRow("%lld", static_cast<long long>(n)) << n << QString::fromUtf8(expected);
}

void FormatTest::pluralTrackForms()
{
    QFETCH(qint64, n);
    QFETCH(QString, expected);
    QCOMPARE(plural(n, QStringLiteral("трек"), QStringLiteral("трека"), QStringLiteral("треков")),
             expected);
}

void FormatTest::formatDurationTable_data()
{
    // The optional keeps "no duration" apart from a duration of 0: the first gives an empty text,
    // the second 0:00. A negative value is treated like a missing one.
    QTest::addColumn<std::optional<qint64>>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << std::optional<qint64>() << QString();
    QTest::newRow("negative means unknown") << std::optional<qint64>(-1) << QString();
    QTest::newRow("0") << std::optional<qint64>(0) << QStringLiteral("0:00");
    QTest::newRow("9") << std::optional<qint64>(9) << QStringLiteral("0:09");
    QTest::newRow("59") << std::optional<qint64>(59) << QStringLiteral("0:59");
    QTest::newRow("60") << std::optional<qint64>(60) << QStringLiteral("1:00");
    QTest::newRow("65") << std::optional<qint64>(65) << QStringLiteral("1:05");
    QTest::newRow("600") << std::optional<qint64>(600) << QStringLiteral("10:00");
    // Minutes are not carried into hours: 3725 = 62 x 60 + 5, hence 62:05. Only the seconds are
    // padded to two digits.
    QTest::newRow("3725, over an hour") << std::optional<qint64>(3725) << QStringLiteral("62:05");
}

void FormatTest::formatDurationTable()
{
    QFETCH(std::optional<qint64>, seconds);
    QFETCH(QString, expected);
    QCOMPARE(formatDuration(seconds), expected);
}

void FormatTest::formatBytesTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 Б");
    QTest::newRow("below a kilobyte") << qint64(1023) << QStringLiteral("1023 Б");
    QTest::newRow("one kilobyte") << qint64(1024) << QStringLiteral("1 КБ");
    // Kilobytes are rounded to whole numbers: 1536 / 1024 = 1.5 gives 2, while 1535 / 1024 is just
    // under 1.5 and gives 1.
    QTest::newRow("half rounds up") << qint64(1536) << QStringLiteral("2 КБ");
    QTest::newRow("just below half") << qint64(1535) << QStringLiteral("1 КБ");
    // The unit is chosen from the byte count before rounding. One byte short of a megabyte is
    // still shown in kilobytes, and 1023.999 rounds to 1024.
    QTest::newRow("largest kilobytes") << qint64(1048575) << QStringLiteral("1024 КБ");
    QTest::newRow("one megabyte") << qint64(1048576) << QStringLiteral("1.0 МБ");
    QTest::newRow("megabytes with a fraction") << qint64(1572864) << QStringLiteral("1.5 МБ");
    // Megabytes are the largest unit, so 5 x 1024 megabytes are shown as 5120.0. Making the first
    // factor a qint64 keeps the product from overflowing int.
    QTest::newRow("no larger unit")
        << qint64(5) * 1024 * 1024 * 1024 << QStringLiteral("5120.0 МБ");
}

void FormatTest::formatBytesTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatBytes(bytes), text);
}

void FormatTest::qmlHelpers_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << "Format.formatDuration(null)" << QString();
    QTest::newRow("undefined") << "Format.formatDuration(undefined)" << QString();
    QTest::newRow("record's unknown") << "Format.formatDuration(-1)" << QString();
    // Seconds are cut, not rounded: 65.9 counts as 65 and gives 1:05, where rounding would give
    // 1:06.
    QTest::newRow("fraction cut") << "Format.formatDuration(65.9)" << QStringLiteral("1:05");
    QTest::newRow("position") << "Format.formatDuration(3725)" << QStringLiteral("62:05");
    QTest::newRow("plural few") << "Format.plural(22, 'трек', 'трека', 'треков')"
                                << QStringLiteral("22 трека");
    QTest::newRow("plural one") << "Format.plural(101, 'трек', 'трека', 'треков')"
                                << QStringLiteral("101 трек");
}

void FormatTest::qmlHelpers()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    QQmlEngine engine;
    orvanta::ui::prepareEngine(engine);
    QQmlComponent component(&engine);
    // The expression becomes the binding of a string property, so it is evaluated while the object
    // is created and its result can be read back from C++. It has to be a valid QML expression.
    component.setData(
        ("import QtQml\nimport Orvanta.Ui\nQtObject { property string result: " + expression + " }")
            .toUtf8(),
        QUrl(QStringLiteral("file:///inline/Format.qml")));
    // Declared after the engine and component, so it is destroyed before them. It is null if the
    // QML did not compile, and the next line then reports why.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("result").toString(), expected);
}

QTEST_MAIN(FormatTest)
#include "tst_ui_format.moc"
