/*
 * Holds the table of screens and layout pages, and lets a caller open a screen and wait for what
 * it returns. A request is recorded under a number and announced by a signal; the view answers
 * with attach(), and the destruction of the attached page ends the wait. Results are stored on the
 * request while the page is alive, and the waiting coroutine takes them out at the end. Closing
 * only asks the view to remove the page, so a page that goes away by other means completes its
 * request too.
 */
#include "services/navigation.h"

#include "core/wakeup.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace orvanta {

namespace {

// One row of the page tables below; pageMap() turns it into the map that QML reads.
struct PageEntry
{
    Navigation::Screen screen;
    QString label;
    QString icon;
    QString selectedIcon;
};

// The library page is titled per layout and shows the favourites row where no page of the
// layout leads to them.
QVariantMap pageInput(const PageEntry &entry, bool compact)
{
    QVariantMap input;
    if (entry.screen == Navigation::Screen::Library) {
        input.insert(QStringLiteral("title"), entry.label);
        input.insert(QStringLiteral("showFavorites"), compact);
    }
    return input;
}

QVariantMap pageMap(const PageEntry &entry, bool compact)
{
    return {
        {QStringLiteral("screen"), QVariant::fromValue(entry.screen)},
        {QStringLiteral("label"), entry.label},
        {QStringLiteral("icon"), entry.icon},
        {QStringLiteral("selectedIcon"), entry.selectedIcon},
        {QStringLiteral("source"), Navigation::sourceOf(entry.screen)},
        {QStringLiteral("input"), pageInput(entry, compact)},
    };
}

QVariantList pageMaps(std::initializer_list<PageEntry> entries, bool compact)
{
    QVariantList list;
    for (const auto &entry : entries)
        list.append(pageMap(entry, compact));
    return list;
}

// "HomeScreen" becomes qrc:/qt/qml/Orvanta/screens/HomeScreen.qml, so the names in sourceOf() must
// match the QML files exactly.
QUrl screenUrl(const char *name)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvanta/screens/") + QLatin1String(name)
                + QStringLiteral(".qml"));
}

} // namespace

Navigation &Navigation::instance()
{
    static auto *navigation = new Navigation; // lives for the whole process
    return *navigation;
}

Navigation *Navigation::create(QQmlEngine *, QJSEngine *)
{
    auto *navigation = &instance();
    // The engine would otherwise take ownership of the returned singleton and could delete an
    // object that C++ callers still use.
    QJSEngine::setObjectOwnership(navigation, QJSEngine::CppOwnership);
    return navigation;
}

// The pages both layouts share; the library page is named per layout.
const PageEntry kHomePage{Navigation::Screen::Home, QStringLiteral("Главная"),
                          QStringLiteral("home-outline"), QStringLiteral("home")};
const PageEntry kSearchPage{Navigation::Screen::Search, QStringLiteral("Поиск"),
                            QStringLiteral("search"), QStringLiteral("search")};
const PageEntry kProfilePage{Navigation::Screen::Profile, QStringLiteral("Профиль"),
                             QStringLiteral("person-outline"), QStringLiteral("person")};

QVariantList Navigation::desktopPages() const
{
    using S = Screen;
    return pageMaps(
        {
            kHomePage,
            kSearchPage,
            {S::Library, QStringLiteral("Плейлисты"), QStringLiteral("queue-outline"),
             QStringLiteral("queue")},
            {S::Favorites, QStringLiteral("Избранное"), QStringLiteral("heart-outline"),
             QStringLiteral("heart")},
            {S::Downloads, QStringLiteral("Скачано"), QStringLiteral("offline-pin-outline"),
             QStringLiteral("offline-pin")},
            {S::Schedule, QStringLiteral("Расписание"), QStringLiteral("schedule-outline"),
             QStringLiteral("schedule")},
            kProfilePage,
        },
        false);
}

QVariantList Navigation::compactPages() const
{
    return pageMaps(
        {
            kHomePage,
            kSearchPage,
            {Screen::Library, QStringLiteral("Библиотека"), QStringLiteral("library-outline"),
             QStringLiteral("library")},
            kProfilePage,
        },
        true);
}

// Searches the same list the layout shows, so the index follows any reordering there. Profile is 6
// on the desktop and 3 in the compact layout; Favorites is 3 and -1.
int Navigation::pageOf(Screen screen, bool compact) const
{
    const QVariantList pages = compact ? compactPages() : desktopPages();
    for (int i = 0; i < pages.size(); ++i) {
        if (pages.at(i).toMap().value(QStringLiteral("screen")).value<Screen>() == screen)
            return i;
    }
    return -1;
}

QUrl Navigation::sourceOf(Screen screen)
{
    // No default case, so a compiler that checks enum switches can point out a screen added
    // without a file.
    switch (screen) {
    case Screen::Home: return screenUrl("HomeScreen");
    case Screen::Library: return screenUrl("LibraryScreen");
    case Screen::PlaylistDetail: return screenUrl("PlaylistDetailScreen");
    case Screen::PlaylistEdit: return screenUrl("PlaylistEditScreen");
    case Screen::Search: return screenUrl("SearchScreen");
    case Screen::Favorites: return screenUrl("FavoritesScreen");
    case Screen::Genre: return screenUrl("GenreScreen");
    case Screen::NowPlaying: return screenUrl("NowPlayingScreen");
    case Screen::Queue: return screenUrl("QueueScreen");
    case Screen::Downloads: return screenUrl("DownloadsScreen");
    case Screen::OfflinePlaylist: return screenUrl("OfflinePlaylistScreen");
    case Screen::Profile: return screenUrl("ProfileScreen");
    case Screen::Schedule: return screenUrl("ScheduleScreen");
    }
    return {};
}

bool Navigation::coversWindow(Screen screen)
{
    return screen == Screen::Queue || screen == Screen::NowPlaying;
}

bool Navigation::takesInput(Screen screen)
{
    switch (screen) {
    case Screen::PlaylistDetail:
    case Screen::PlaylistEdit:
    case Screen::Genre:
    case Screen::OfflinePlaylist: return true;
    default: return false;
    }
}

QCoro::Task<QVariant> Navigation::open(Screen screen)
{
    // A screen with an input has its own route: without the input the view cannot make it
    // (the QML engine names the missing property) and the wait ends without a result.
    Q_ASSERT_X(!takesInput(screen), "Navigation::open", "the screen has a route of its own");
    return request(screen, {});
}

QCoro::Task<QVariant> Navigation::openPlaylist(Playlist playlist)
{
    // The key must be the property name the screen's QML declares, as the input is passed on by
    // name.
    return request(Screen::PlaylistDetail,
                   {{QStringLiteral("playlist"), QVariant::fromValue(playlist)}});
}

QCoro::Task<QVariant> Navigation::openGenre(Genre genre)
{
    return request(Screen::Genre, {{QStringLiteral("genre"), QVariant::fromValue(genre)}});
}

QCoro::Task<QVariant> Navigation::openPlaylistEdit(QString playlistId, QStringList existingIds)
{
    return request(Screen::PlaylistEdit, {{QStringLiteral("playlistId"), playlistId},
                                          {QStringLiteral("existingIds"), existingIds}});
}

QCoro::Task<QVariant> Navigation::openSavedPlaylist(OfflinePlaylist playlist)
{
    return request(Screen::OfflinePlaylist,
                   {{QStringLiteral("playlist"), QVariant::fromValue(playlist)}});
}

// Runs one screen from opening to result. The entry stays in m_requests until the last line, which
// is what pendingCount() counts.
QCoro::Task<QVariant> Navigation::request(Screen screen, QVariantMap input)
{
    const int requestId = m_nextRequest++;
    // Recorded before the signal goes out, because attach() ignores a number it cannot find.
    m_requests.insert(requestId, Request{});
    Wakeup wakeup;
    // Connected before the signal, since the request may finish while it is being handled. The
    // signal is shared by all requests, hence the comparison of numbers. With wakeup as the
    // context object, the connection ends together with this coroutine's frame.
    connect(this, &Navigation::requestFinished, &wakeup, [&wakeup, requestId](int finished) {
        if (finished == requestId)
            wakeup.wake();
    });
    Q_EMIT openRequested(requestId, sourceOf(screen), input, coversWindow(screen));
    // The view attaches the page while it handles the signal; no view, no page.
    if (!m_requests.value(requestId).page)
        finish(requestId);
    // The done flag decides, not the wake-up: a request already finished above skips the wait
    // altogether. The entry is looked up afresh each time because other requests can change the
    // hash during the suspension.
    while (!m_requests.value(requestId).done)
        co_await wakeup.next();
    // Removes the entry, so a later finish() for this number finds nothing and returns.
    co_return m_requests.take(requestId).result;
}

// The openers that do not wait for the result.
void Navigation::show(Screen screen)
{
    // The returned task is dropped: a QCoro coroutine starts running at the call and carries on
    // without its task object.
    open(screen);
}

void Navigation::showPlaylist(const Playlist &playlist)
{
    openPlaylist(playlist);
}

void Navigation::showGenre(const Genre &genre)
{
    openGenre(genre);
}

void Navigation::attach(int requestId, QObject *page)
{
    auto found = m_requests.find(requestId);
    // Ignores a page reported for an unknown request or one whose wait is already over.
    if (found == m_requests.end() || found->done)
        return;
    if (!page) {
        finish(requestId);
        return;
    }
    found->page = page;
    // Covers every way a page can go away. The lambda keeps the number rather than the iterator,
    // which changes to the hash would invalidate.
    connect(page, &QObject::destroyed, this, [this, requestId] { finish(requestId); });
}

void Navigation::close(QObject *page, const QVariant &result)
{
    if (!page)
        return;
    // Stored before the signal, as the view may destroy the page while handling it. An invalid
    // result leaves the one set earlier in place.
    if (result.isValid())
        setResult(page, result);
    Q_EMIT closeRequested(page);
}

void Navigation::setResult(QObject *page, const QVariant &result)
{
    for (auto &request : m_requests) {
        // Without the null check, a null page would equal the empty pointer of a request still
        // waiting for its page.
        if (page && request.page == page && !request.done)
            request.result = result;
    }
}

void Navigation::showAccount(Account account)
{
    Q_EMIT accountRequested(account);
}

// Marks the request done once and wakes its waiter; repeated calls do nothing, for instance when a
// page is destroyed after its request ended.
void Navigation::finish(int requestId)
{
    auto found = m_requests.find(requestId);
    if (found == m_requests.end() || found->done)
        return;
    // Set before the signal, so that the woken loop in request() sees it. The entry itself stays,
    // because it still holds the result.
    found->done = true;
    Q_EMIT requestFinished(requestId);
}

} // namespace orvanta
