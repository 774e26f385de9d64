#pragma once

#include "api/records.h"
#include "offline/offline_records.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace orvanta {

// Every move between screens goes through this one object: the shells and the root view carry
// out what it asks for on their stacks, and a screen opened with `open` hands its result back to
// the opener when it closes. The table of screens and of the shells' pages lives here, once.
class Navigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The sidebar's pages (wide layout) and the tabs (compact layout), in order: maps with
    // "screen", "label", "icon", "selectedIcon", "source" and "input".
    Q_PROPERTY(QVariantList desktopPages READ desktopPages CONSTANT)
    Q_PROPERTY(QVariantList compactPages READ compactPages CONSTANT)

public:
    enum class Screen {
        Home,
        Search,
        Library,
        Favorites,
        Downloads,
        Profile,
        PlaylistDetail,
        PlaylistEdit,
        Genre,
        OfflinePlaylist,
        NowPlaying,
        Queue,
        Schedule,
    };
    Q_ENUM(Screen)

    enum class Account { SignIn, Registration, SignedIn };
    Q_ENUM(Account)

    static Navigation &instance();
    static Navigation *create(QQmlEngine *, QJSEngine *);

    QVariantList desktopPages() const;
    QVariantList compactPages() const;
    // The index of `screen`'s page in a layout; -1 when it has none there.
    Q_INVOKABLE int pageOf(orvanta::Navigation::Screen screen, bool compact) const;

    // The QML file that shows `screen`, and the fixed input it gets as a page.
    static QUrl sourceOf(Screen screen);
    // Screens that cover the whole window in both layouts; the others open on the wide
    // layout's current page.
    static bool coversWindow(Screen screen);

    // Whether `screen` is opened with an input (its route below) rather than on its own.
    static bool takesInput(Screen screen);

    // Every route completes with the result the screen closes with (an invalid QVariant when
    // it was closed without one, or could not be opened). Screens that take no input:
    QCoro::Task<QVariant> open(Screen screen);
    // Routes with an input, one per screen; the input is what the screen declares it needs.
    QCoro::Task<QVariant> openPlaylist(Playlist playlist);
    QCoro::Task<QVariant> openGenre(Genre genre);
    // Picks tracks for the user's own playlist `playlistId` (those in `existingIds` marked as
    // present), or for a new playlist when the id is empty.
    QCoro::Task<QVariant> openPlaylistEdit(QString playlistId = {}, QStringList existingIds = {});
    QCoro::Task<QVariant> openSavedPlaylist(OfflinePlaylist playlist);

    // The same for QML, which does not wait for the result.
    Q_INVOKABLE void show(orvanta::Navigation::Screen screen);
    Q_INVOKABLE void showPlaylist(const orvanta::Playlist &playlist);
    Q_INVOKABLE void showGenre(const orvanta::Genre &genre);
    Q_INVOKABLE void showQueue() { show(Screen::Queue); }
    Q_INVOKABLE void showNowPlaying() { show(Screen::NowPlaying); }
    Q_INVOKABLE void showSchedule() { show(Screen::Schedule); }

    // Closes the screen `page` (an item opened through this object) with `result`; without
    // one, with the result set last through `setResult`.
    Q_INVOKABLE void close(QObject *page, const QVariant &result = {});
    // The result `page` hands back however it goes away (its back control, a page stack popped
    // to its root), unless it closes with another: a screen sets it as soon as it has changed
    // something its opener shows.
    Q_INVOKABLE void setResult(QObject *page, const QVariant &result);

    // The account screens and the signed-in layout replace everything on the root stack.
    Q_INVOKABLE void showAccount(orvanta::Navigation::Account account);
    // Leaves the account: the sign-in screen becomes the only page, whatever was open (the
    // open screens' waits end without a result).
    void showSignIn() { showAccount(Account::SignIn); }

    // The view reports the item it made for request `requestId` (null when it could not).
    Q_INVOKABLE void attach(int requestId, QObject *page);

    // Open screens that are waiting for their page or their close.
    int pendingCount() const { return static_cast<int>(m_requests.size()); }

Q_SIGNALS:
    // `coversWindow`: push on the root stack; otherwise on the current page of the wide layout
    // (the compact layout has no page stacks, so the root stack there too).
    void openRequested(int requestId, const QUrl &source, const QVariantMap &input,
                       bool coversWindow);
    void closeRequested(QObject *page);
    void accountRequested(orvanta::Navigation::Account account);
    // A screen opened with `open` was closed (or could not be opened).
    void requestFinished(int requestId);

private:
    Navigation() = default;
    QCoro::Task<QVariant> request(Screen screen, QVariantMap input);
    void finish(int requestId);

    struct Request
    {
        QPointer<QObject> page;
        QVariant result;
        bool done = false;
    };
    QHash<int, Request> m_requests;
    int m_nextRequest = 1;
};

} // namespace orvanta
