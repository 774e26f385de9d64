/*
 * Loads a list of records into a model, replaces it with another and checks that the rows change
 * through fine-grained signals, never a reset, and that roles expose the record's fields. Each
 * table row is written in a small text notation: playlists() turns it into records, replace() puts
 * them into the model, and shown() turns the rows back into text, so one string serves as both
 * input and expectation. The spies are attached after the first load, so they count the second
 * replacement alone.
 */
#include "api/records.h"
#include "screens/record_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;

namespace {

// "a b c" -> playlists with those ids; "b=x" gives playlist b the name x (else its id).
QList<Playlist> playlists(const QString &words)
{
    QList<Playlist> out;
    // Skipping empty parts makes "" give an empty list, which the "emptied" row needs, instead of
    // one playlist with an empty id.
    for (const auto &word : words.split(u' ', Qt::SkipEmptyParts)) {
        const auto parts = word.split(u'=');
        Playlist playlist;
        playlist.id = parts.at(0);
        // "b=x" splits into id b and name x; plain "b" has no second part, so value() falls back
        // to the id.
        playlist.name = parts.value(1, parts.at(0));
        out.append(playlist);
    }
    return out;
}

// The inverse of playlists(): a name equal to the id is left out, so the text comes back
// unchanged.
QString shown(const RecordListModel &model)
{
    QStringList words;
    for (const auto &playlist : model.records<Playlist>())
        words.append(playlist.name == playlist.id ? playlist.id
                                                  : playlist.id + u'=' + playlist.name);
    return words.join(u' ');
}

// Rows are matched by id alone, so a playlist with a new name counts as the same row changed, not
// as one removed and another inserted.
const auto byId = [](const Playlist &playlist) { return playlist.id; };

} // namespace

class TestRecordListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each replacement ends with exactly the new rows, through the fewest kinds of change: the
    // tester checks every signal against the rows, the counts say no row was rebuilt needlessly.
    void replaceChangesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        // The numbers count signals, not rows: three adjacent rows arrive as one insertion.
        QTest::newRow("first load is one insertion") << ""
                                                     << "a b c" << 1 << 0 << 0 << 0;
        QTest::newRow("same rows") << "a b c"
                                   << "a b c" << 0 << 0 << 0 << 0;
        QTest::newRow("one renamed") << "a b c"
                                     << "a b=x c" << 0 << 0 << 0 << 1;
        QTest::newRow("appended run") << "a b"
                                      << "a b c d" << 1 << 0 << 0 << 0;
        QTest::newRow("removed middle") << "a b c d"
                                        << "a d" << 0 << 1 << 0 << 0;
        // a, c and e go while b and d stay between them, so there are three separate runs; b and c
        // above are adjacent and go in one.
        QTest::newRow("removed apart") << "a b c d e"
                                       << "b d" << 0 << 3 << 0 << 0;
        QTest::newRow("moved to front") << "a b c"
                                        << "c a b" << 0 << 0 << 1 << 0;
        // One row can stay where it is and the other three must pass it, hence three moves.
        QTest::newRow("reversed") << "a b c d"
                                  << "d c b a" << 0 << 0 << 3 << 0;
        QTest::newRow("moved and renamed") << "a b c"
                                           << "c=x a b" << 0 << 0 << 1 << 1;
        QTest::newRow("all new") << "a b"
                                 << "x y" << 1 << 1 << 0 << 0;
        QTest::newRow("emptied") << "a b c"
                                 << "" << 0 << 1 << 0 << 0;
        // Ids may repeat: the second a moves behind b, and neither copy is removed or inserted
        // again.
        QTest::newRow("repeated ids") << "a a b"
                                      << "a b a" << 0 << 0 << 1 << 0;
        // b and d go as two runs, e moves ahead of a, x is inserted between them and c takes the
        // name y.
        QTest::newRow("mixed") << "a b c d e"
                               << "e x a c=y" << 1 << 2 << 1 << 1;
    }
    void replaceChangesOnlyWhatDiffers()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        RecordListModel rows(Playlist::staticMetaObject);
        RecordListModel *model = &rows;
        // Attached while the model is still empty, so the first load is checked too.
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->replace(playlists(before), byId);
        QCOMPARE(shown(*model), before);

        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        model->replace(playlists(after), byId);
        QCOMPARE(shown(*model), after);
        QCOMPARE(model->rowCount(), static_cast<int>(playlists(after).size()));
        QCOMPARE(inserts.count(), inserted);
        QCOMPARE(removes.count(), removed);
        QCOMPARE(moves.count(), moved);
        QCOMPARE(changes.count(), changed);
        // A reset could also end with the right rows, so only this count rules it out.
        QCOMPARE(resets.count(), 0);
    }

    // Views read the record's fields by role name and the whole record as modelData.
    void rolesAreTheRecordsProperties()
    {
        RecordListModel model(Playlist::staticMetaObject);
        model.replace(playlists("p1=Утро"), byId);
        const auto roles = model.roleNames();
        const QModelIndex first = model.index(0);
        // Role numbers are looked up by name, so the test does not depend on their values.
        QCOMPARE(model.data(first, roles.key("name")).toString(), QStringLiteral("Утро"));
        QCOMPARE(model.data(first, roles.key("id")).toString(), QStringLiteral("p1"));
        QCOMPARE(model.data(first, roles.key("modelData")).value<Playlist>().name,
                 QStringLiteral("Утро"));
        QVERIFY(!model.get(1).isValid());
        QSignalSpy counts(&model, &RecordListModel::countChanged);
        model.replace(playlists("p1=Утро"), byId);
        // countChanged follows the number of rows: one row replaced by one row is silent, going
        // from one to none signals once.
        QCOMPARE(counts.count(), 0);
        model.replace(playlists(""), byId);
        QCOMPARE(counts.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRecordListModel)
#include "tst_record_list_model.moc"
