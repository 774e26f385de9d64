/*
 * Builds the rows of the library page from three inputs: the playlists last loaded, the filter
 * text and the favourites switch. A change to any of them leads to regroup, which rebuilds all
 * rows from memory; only a load asks the service. Opening a playlist or the creation form waits
 * for that screen's result and loads again when the result is true.
 */
#include "screens/library_model.h"

#include "api/api.h"
#include "core/detached.h"
#include "services/navigation.h"
#include "services/refresh.h"

#include <QPointer>

namespace orvanta {

namespace {

// Each entry is filled in the order section, playlist, lead, with just one of them set;
// LibraryEntry::kind tells the rows apart by that.
void appendSection(QList<LibraryEntry> &entries, const QString &title,
                   const QList<Playlist> &playlists)
{
    if (playlists.isEmpty())
        return; // never a title without rows
    entries.append(LibraryEntry{title, {}, {}});
    for (const auto &playlist : playlists)
        entries.append(LibraryEntry{{}, playlist, {}});
}

} // namespace

QList<LibraryEntry> groupLibrary(const QList<Playlist> &playlists, const QString &filter)
{
    QList<Playlist> matches;
    // Only the name is lowered here, so the filter must already be lower case: "jazz" finds "Late
    // Jazz", but "Jazz" would not.
    for (const auto &playlist : playlists)
        if (filter.isEmpty() || playlist.name.toLower().contains(filter))
            matches.append(playlist);

    QList<LibraryEntry> entries;
    if (!filter.isEmpty()) {
        for (const auto &playlist : matches)
            entries.append(LibraryEntry{{}, playlist, {}});
        return entries;
    }
    QList<Playlist> own;
    QList<Playlist> catalogue;
    QList<Playlist> venue;
    QList<Playlist> mood;
    for (const auto &playlist : matches) {
        if (playlist.isOwn) {
            own.append(playlist);
            continue;
        }
        // Every playlist that is not the user's own goes into catalogue and also into venue or
        // mood, as the choice between one section and two is made after the loop. Two own and
        // three mood playlists give 3 + 4 = 7 rows; if one of the three is a venue playlist, the
        // rows are 3 + 2 + 3 = 8.
        catalogue.append(playlist);
        (playlist.isVenue() ? venue : mood).append(playlist);
    }
    appendSection(entries, QStringLiteral("Мои плейлисты"), own);
    if (venue.isEmpty()) {
        appendSection(entries, QStringLiteral("Подборки Orvanta"), catalogue);
    } else {
        appendSection(entries, QStringLiteral("Для заведения"), venue);
        appendSection(entries, QStringLiteral("По настроению и поводу"), mood);
    }
    return entries;
}

LibraryModel::LibraryModel(QObject *parent)
    : ScreenModel(parent)
    , m_entries(RecordListModel::of<LibraryEntry>(this))
{
    connect(&AppRefresh::instance(), &AppRefresh::tickChanged, this, &LibraryModel::reload);
}

void LibraryModel::setFilter(const QString &text)
{
    // Lowered before the comparison, so that a change of letter case alone does not rebuild the
    // rows.
    const QString filter = text.toLower();
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
    regroup();
}

QString LibraryModel::emptyTitle() const
{
    return m_filter.isEmpty() ? QStringLiteral("Плейлистов пока нет")
                              : QStringLiteral("Ничего не найдено");
}

QString LibraryModel::emptySubtitle() const
{
    return m_filter.isEmpty() ? QString() : QStringLiteral("Попробуйте другой запрос");
}

int LibraryModel::reload()
{
    const int generation = startLoad();
    runDetached(runLoad(generation), lcScreens, "library reload");
    return generation;
}

QCoro::Task<void> LibraryModel::reloadTask()
{
    co_await runLoad(startLoad());
}

QCoro::Task<void> LibraryModel::runLoad(int generation)
{
    auto request = Api::playlists();
    const auto loaded = co_await load(generation, std::move(request));
    if (!loaded)
        co_return;
    // Kept unfiltered, so clearing or changing the filter can bring rows back without a request.
    m_playlists = *loaded;
    // Set before regroup, which emits the signal that announces hasData.
    m_hasData = true;
    regroup();
}

void LibraryModel::setShowFavorites(bool show)
{
    if (show == m_showFavorites)
        return;
    m_showFavorites = show;
    regroup();
}

void LibraryModel::regroup()
{
    QList<LibraryEntry> entries = groupLibrary(m_playlists, m_filter);
    // The lead rows are added only above real rows. In an otherwise empty list they would make
    // hasMatches true although no playlist matches.
    if (!entries.isEmpty()) {
        QList<LibraryEntry> lead{LibraryEntry{{}, {}, QStringLiteral("create")}};
        if (m_showFavorites)
            lead.append(LibraryEntry{{}, {}, QStringLiteral("favorites")});
        entries = lead + entries;
    }
    // The key carries a prefix for each kind of row, so a playlist id cannot clash with a section
    // title.
    m_entries->replace(entries, [](const LibraryEntry &entry) { return entry.key(); });
    Q_EMIT entriesChanged();
}

void LibraryModel::openEntry(int row)
{
    runDetached(openEntryTask(row), lcScreens, "opening a playlist");
}

QCoro::Task<void> LibraryModel::openEntryTask(int row)
{
    // Section titles and the two lead rows open nothing.
    const auto entry = m_entries->get(row).value<LibraryEntry>();
    if (entry.kind() != QStringLiteral("playlist"))
        co_return;
    co_await reloadIf(Navigation::instance().openPlaylist(entry.playlist));
}

void LibraryModel::createPlaylist()
{
    runDetached(createPlaylistTask(), lcScreens, "creating a playlist");
}

QCoro::Task<void> LibraryModel::createPlaylistTask()
{
    co_await reloadIf(Navigation::instance().openPlaylistEdit());
}

void LibraryModel::openFavorites()
{
    Navigation::instance().show(Navigation::Screen::Favorites);
}

// Waits until the given screen delivers its result, which may outlast this model, hence the guard.
// A screen that closes without a value yields an invalid QVariant, which reads as false and causes
// no reload.
QCoro::Task<void> LibraryModel::reloadIf(QCoro::Task<QVariant> screen)
{
    QPointer<LibraryModel> self(this);
    const QVariant result = co_await std::move(screen);
    if (self && result.toBool())
        co_await reloadTask();
}

} // namespace orvanta
