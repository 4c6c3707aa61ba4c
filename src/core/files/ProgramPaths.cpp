/*
 * Works out, once from the environment, the configuration folder and the project folder, then
 * derives the settings and recorder paths from them. fromEnvironment fills all four paths without
 * touching the disk, and ensureDirectories must be called before anything is written there.
 */
#include "files/ProgramPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kvox::files {

ProgramPaths ProgramPaths::fromEnvironment()
{
    ProgramPaths paths;
    const QString home = qEnvironmentVariable(kHomeVariable);
    if (!home.isEmpty()) {
        // A relative value such as "data/../kv" is made absolute against the working directory and
        // cleaned, which gives "<cwd>/kv".
        const QString dir = QDir::cleanPath(QDir(home).absolutePath());
        paths.configDir = dir;
        paths.projectDir = dir;
    } else {
        QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // When Qt reports no configuration location, ~/.config is used instead.
        if (config.isEmpty())
            config = QDir::homePath() + QStringLiteral("/.config");
        paths.configDir = QDir::cleanPath(config + QStringLiteral("/kvoxdx"));
#ifdef Q_OS_WIN
        // Windows users keep their files under Documents (C:/Users/NAME/Documents).
        const QString visible = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
        const QString visible = QDir::homePath();
#endif
        paths.projectDir = QDir::cleanPath(visible + QStringLiteral("/K-VOX-DX"));
    }
    // This path is built here rather than with inProjectDir because it belongs to configDir.
    paths.settingsPath = paths.configDir + u'/' + QString::fromLatin1(kSettingsFileName);
    paths.recorderPath = paths.inProjectDir(QStringLiteral("RECORD.DAT"));
    return paths;
}

QString ProgramPaths::inProjectDir(const QString& fileName) const
{
    return projectDir + u'/' + fileName;
}

bool ProgramPaths::ensureDirectories(QString* error) const
{
    for (const QString& dir : {configDir, projectDir}) {
        // mkpath also succeeds for a folder that already exists. The isDir check then makes sure
        // the path really is a folder.
        if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir()) {
            if (error)
                *error = QStringLiteral("cannot create folder %1").arg(dir);
            return false;
        }
    }
    if (error)
        error->clear();
    return true;
}

} // namespace kvox::files
