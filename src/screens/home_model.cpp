#include "screens/home_model.h"

#include "api/api.h"
#include "app/refresh.h"
#include "app/root_bridge.h"
#include "player/player.h"
#include "screens/screens_log.h"
#include "store/detached.h"

#include <QPointer>

namespace orvanta {

namespace {

template<typename T>
QVariantList toVariants(const QList<T> &items)
{
    QVariantList list;
    list.reserve(items.size());
    for (const auto &item : items)
        list.append(QVariant::fromValue(item));
    return list;
}

QList<Playlist> curatedWhere(const QList<Playlist> &curated, bool venue)
{
    QList<Playlist> out;
    for (const auto &playlist : curated)
        if (playlist.isVenue() == venue)
            out.append(playlist);
    return out;
}

} // namespace

HomeModel::HomeModel(QObject *parent) : QObject(parent)
{
    // Ticks reload the page also while it is hidden.
    connect(&AppRefresh::instance(), &AppRefresh::tickChanged, this, &HomeModel::reload);
}

bool HomeModel::isEmpty() const
{
    return !m_data
           || (m_data->myPlaylists.isEmpty() && m_data->curated.isEmpty()
               && m_data->genres.isEmpty() && m_data->popular.isEmpty());
}

QVariantList HomeModel::recent() const { return m_data ? toVariants(m_data->recent) : QVariantList(); }
QVariantList HomeModel::myPlaylists() const { return m_data ? toVariants(m_data->myPlaylists) : QVariantList(); }
QVariantList HomeModel::venueCollections() const
{
    return m_data ? toVariants(curatedWhere(m_data->curated, true)) : QVariantList();
}
QVariantList HomeModel::moodCollections() const
{
    return m_data ? toVariants(curatedWhere(m_data->curated, false)) : QVariantList();
}
QVariantList HomeModel::genres() const { return m_data ? toVariants(m_data->genres) : QVariantList(); }
QVariantList HomeModel::popular() const { return m_data ? toVariants(m_data->popular) : QVariantList(); }

QString HomeModel::greetingFor(int hour)
{
    if (hour < 6)
        return QStringLiteral("Доброй ночи");
    if (hour < 12)
        return QStringLiteral("Доброе утро");
    if (hour < 18)
        return QStringLiteral("Добрый день");
    return QStringLiteral("Добрый вечер");
}

QString HomeModel::greeting() const
{
    return greetingFor(m_clock().time().hour());
}

void HomeModel::reload()
{
    runDetached(reloadTask(), lcScreens, "home reload");
}

QCoro::Task<void> HomeModel::reloadTask()
{
    const int generation = ++m_generation;
    m_state = State::Loading;
    Q_EMIT changed();

    QPointer<HomeModel> self(this);
    std::optional<HomeData> loaded;
    bool expired = false;
    try {
        loaded = co_await Api::home();
    } catch (const SessionExpired &) {
        expired = true;
    } catch (const std::exception &error) {
        qCWarning(lcScreens) << "home not loaded:" << error.what();
    }
    if (!self)
        co_return;
    if (loaded)
        m_data = std::move(loaded); // every finished load brings newer data
    // The page shows the state of the latest load only.
    if (generation == m_generation) {
        m_state = loaded ? State::Done : State::Failed;
        Q_EMIT changed();
        if (expired)
            Q_EMIT sessionExpired();
    } else if (loaded) {
        Q_EMIT changed();
    }
    Q_EMIT reloaded();
}

void HomeModel::playPlaylist(const QString &playlistId)
{
    runDetached(playPlaylistTask(playlistId), lcScreens, "playing a collection");
}

QCoro::Task<void> HomeModel::playPlaylistTask(QString playlistId)
{
    QPointer<HomeModel> self(this);
    try {
        const auto detail = co_await Api::playlist(playlistId);
        if (detail.tracks.isEmpty() || !self)
            co_return;
        auto *current = player();
        if (!current)
            throw std::runtime_error("no player");
        co_await current->setQueue(detail.tracks, 0);
        co_await current->play();
    } catch (const std::exception &error) {
        qCWarning(lcScreens) << "collection" << playlistId << "not played:" << error.what();
        if (self)
            RootBridge::instance().showNotice(QStringLiteral("Не удалось включить плейлист"), 4000);
    }
}

void HomeModel::playTracks(const QString &section, int index)
{
    if (!m_data)
        return;
    const auto &tracks = section == QLatin1String("recent") ? m_data->recent : m_data->popular;
    if (index < 0 || index >= tracks.size())
        return;
    runDetached(playTracksTask(tracks, index), lcScreens, "playing tracks");
}

QCoro::Task<void> HomeModel::playTracksTask(QList<Track> tracks, int index)
{
    auto *current = player();
    if (!current)
        co_return;
    co_await current->setQueue(std::move(tracks), index);
    co_await current->play();
}

} // namespace orvanta
