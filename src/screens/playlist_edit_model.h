#pragma once

#include "api/records.h"
#include "screens/record_list_model.h"
#include "screens/screen_model.h"

#include <QCoroTask>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// Picks tracks from the catalogue for a new playlist (no playlist id) or to add to one of the
// user's own. Says through `finished` whether anything changed; `added` says so for a screen
// left another way (back) after a save that added only some of the tracks.
class PlaylistEditModel : public orvanta::ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString playlistId READ playlistId WRITE setPlaylistId NOTIFY formChanged)
    Q_PROPERTY(QList<QString> existingIds READ existingIds WRITE setExistingIds NOTIFY formChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY formChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(orvanta::RecordListModel *visibleTracks READ visibleTracks CONSTANT)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool added READ added NOTIFY addedChanged)

public:
    explicit PlaylistEditModel(QObject *parent = nullptr);

    QString playlistId() const { return m_playlistId; }
    void setPlaylistId(const QString &id);
    QStringList existingIds() const { return m_existing.values(); }
    void setExistingIds(const QStringList &ids);
    bool isNew() const { return m_playlistId.isEmpty(); }
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString filter() const { return m_filter; }
    // Stores the text trimmed and shows the matching tracks at once.
    void setFilter(const QString &text);
    RecordListModel *visibleTracks() const { return m_visible; }
    QStringList selectedIds() const { return m_selected; }
    bool saving() const { return m_saving; }
    QString error() const { return m_error; }
    // Some track went into the playlist during this screen's life.
    bool added() const { return m_added; }

    // Selects or unselects a track; nothing for a track already present or while saving.
    Q_INVOKABLE void toggle(const QString &trackId);

    // Fills the pool from the catalogue once.
    Q_INVOKABLE void loadPool();
    QCoro::Task<void> loadPoolTask();
    Q_INVOKABLE void save();
    QCoro::Task<void> saveTask();

Q_SIGNALS:
    void formChanged();
    void nameChanged();
    void filterChanged();
    void selectionChanged();
    void savingChanged();
    void errorChanged();
    void addedChanged();
    // The screen should close: `changed` tells the opener to reload.
    void finished(bool changed);

private:
    void refilter();
    void setSaving(bool saving);
    void setError(const QString &error);

    QString m_playlistId;
    QSet<QString> m_existing;
    QString m_name;
    QString m_filter;
    QList<Track> m_pool;
    QStringList m_selected; // in the order of selection
    bool m_saving = false;
    bool m_loadStarted = false;
    bool m_added = false;
    QString m_error;
    RecordListModel *m_visible;
};

} // namespace orvanta
