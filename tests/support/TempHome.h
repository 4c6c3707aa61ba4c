#pragma once
// The program's home for a test: the environment variable is set by the program's own
// name for it (files::ProgramPaths::kHomeVariable), and `liesUnder` lets a test assert
// that the files it writes really land in its temporary folder, never in the user's.

#include "files/ProgramPaths.h"

#include <QDir>
#include <QString>
#include <gtest/gtest.h>

namespace kvox::test {

inline void setProgramHome(const QString& dir)
{
    qputenv(files::ProgramPaths::kHomeVariable, dir.toLocal8Bit());
}

inline void clearProgramHome()
{
    qunsetenv(files::ProgramPaths::kHomeVariable);
}

/// Success when `path` lies inside the folder `dir`.
inline ::testing::AssertionResult liesUnder(const QString& path, const QString& dir)
{
    const QString folder = QDir::cleanPath(dir) + QLatin1Char('/');
    if (!dir.isEmpty() && QDir::cleanPath(path).startsWith(folder))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path.toStdString() << " lies outside " << folder.toStdString();
}

} // namespace kvox::test
