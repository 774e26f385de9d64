#pragma once

#include "api/records.h"
#include "screens/track_list_model.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The tracks a search for a genre's name yields that carry that genre (letter case aside); all
// of them when none does.
QList<Track> genreTracks(const QList<Track> &found, const QString &genre);

// One genre's tracks: there is no genre endpoint, so its name is searched and the tracks of the
// genre are kept.
class GenreModel : public orvanta::TrackListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant genre READ genre WRITE setGenre NOTIFY genreChanged)
    Q_PROPERTY(QString name READ name NOTIFY genreChanged)

public:
    explicit GenreModel(QObject *parent = nullptr);

    QVariant genre() const { return QVariant::fromValue(m_genre); }
    void setGenre(const QVariant &genre);
    QString name() const { return m_genre.name; }

    int reload() override;
    QCoro::Task<void> reloadTask();

Q_SIGNALS:
    void genreChanged();

private:
    QCoro::Task<void> runLoad(int generation);

    Genre m_genre;
};

} // namespace orvanta
