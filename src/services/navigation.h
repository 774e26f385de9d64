#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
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

    // Opens `screen` with its input record and completes with the result it closes with
    // (an invalid QVariant when it was closed without one, or could not be opened).
    QCoro::Task<QVariant> open(Screen screen, QVariantMap input = {});
    // The same for QML, which does not wait for the result.
    Q_INVOKABLE void show(orvanta::Navigation::Screen screen, const QVariantMap &input = {});

    // Named routes of the catalogue.
    Q_INVOKABLE void openPlaylist(const QVariant &playlist);
    Q_INVOKABLE void openGenre(const QVariant &genre);
    Q_INVOKABLE void openQueue();
    Q_INVOKABLE void openNowPlaying();

    // Closes the screen `page` (an item opened through this object) with `result`; without
    // one, with the result set last through `setResult`.
    Q_INVOKABLE void close(QObject *page, const QVariant &result = {});
    // The result `page` hands back however it goes away (its back control, a page stack popped
    // to its root), unless it closes with another: a screen sets it as soon as it has changed
    // something its opener shows.
    Q_INVOKABLE void setResult(QObject *page, const QVariant &result);

    // The account screens and the signed-in layout replace everything on the root stack.
    Q_INVOKABLE void showAccount(orvanta::Navigation::Account account);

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
