#pragma once
// Where the program keeps its files.
// - configDir: the per-user configuration folder "<config>/kvoxdx" (Qt's generic
//   configuration location: on Linux $XDG_CONFIG_HOME or ~/.config, on Windows
//   %LOCALAPPDATA%), holding the settings file "DX-Zudar.ini".
// - projectDir: a visible per-user folder "~/K-VOX-DX" (on Windows "Documents/K-VOX-DX")
//   where file dialogs start and where "RECORD.DAT" and the other proposed file names point.
// The environment variable KVOXDX_HOME, when set and not empty, puts both into that
// one folder (made absolute against the working directory).
// Nothing is created until `ensureDirectories` is called.

#include <QString>

namespace kvox::files {

inline constexpr const char* kSettingsFileName = "DX-Zudar.ini"; ///< the settings file (app/AppSettings.h)

struct ProgramPaths {
    static constexpr const char* kHomeVariable = "KVOXDX_HOME";

    QString configDir;
    QString projectDir;
    QString settingsPath; ///< configDir + "/DX-Zudar.ini"
    QString recorderPath; ///< projectDir + "/RECORD.DAT"

    /// The paths for the current environment.
    static ProgramPaths fromEnvironment();

    /// A proposed file in the project folder, e.g. "K-VOX-DXpara.ini".
    QString inProjectDir(const QString& fileName) const;

    /// Creates both folders when missing. False with `error` when one cannot be made.
    bool ensureDirectories(QString* error = nullptr) const;
};

} // namespace kvox::files
