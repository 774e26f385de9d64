#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace orvanta {

// A Qt path as a std::filesystem path, for the calls Qt lacks (a rename that replaces its
// target, a directory listing that reports errors).
inline std::filesystem::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace orvanta
