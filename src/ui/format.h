#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace orvanta::ui {

// "n form" with the Russian word form for n: `one` for 1, 21, 101…, `few` for 2–4, 22–24…,
// `many` for the rest (5–20, 11–14, 111–114…).
QString plural(qint64 n, const QString &one, const QString &few, const QString &many);

// Minutes, a colon and two-digit seconds ("62:05" past an hour); empty when unknown
// (no value, or a negative one).
QString formatDuration(std::optional<qint64> seconds);

// A size in bytes as the downloads show it: "512 Б", "2 КБ", "1.0 МБ" (no larger unit).
QString formatBytes(qint64 bytes);

// The two helpers for QML.
class Format : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString plural(double n, const QString &one, const QString &few,
                               const QString &many) const;
    // Takes seconds as a number (fractions cut toward zero). Null, undefined and negative
    // values (records use -1 for "no duration") mean unknown and give the empty text.
    Q_INVOKABLE QString formatDuration(const QVariant &seconds) const;
};

} // namespace orvanta::ui
