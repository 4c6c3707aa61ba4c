/*
 * Checks how ProgramPaths picks its folders. With the home variable set, the settings file,
 * project files and recorder file all go into that one folder, and a relative value is made
 * absolute against the current directory. When the variable is unset or empty, the per-user
 * locations are used instead: HOME and XDG_CONFIG_HOME on Unix, the standard locations on Windows.
 * fromEnvironment only computes paths, and folders appear only through ensureDirectories. That
 * call succeeds again on existing folders and fills an error text when a plain file stands where a
 * folder must go. ScopedEnv gives each test its own environment and puts the old one back
 * afterwards.
 */
#include "files/ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kvox::files::ProgramPaths;

namespace {

/// Sets (or, with a null value, removes) an environment variable for one scope.
class ScopedEnv {
public:
    // Records whether the variable was set and its old bytes before changing it, so the destructor
    // can tell a variable that was set to an empty value from one that did not exist. A null
    // QString removes the variable; an empty but non-null one sets it to an empty value.
    ScopedEnv(const char* name, const QString& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    // Restores the earlier state exactly: the old bytes go back if the variable was set, even to
    // an empty value; otherwise the variable is removed again.
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would run the restoring destructor a second time, so copying and assignment are
    // deleted.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(ProgramPaths, HomeVariablePutsEverythingIntoOneFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString home = tmp.filePath("kvox home");
    ScopedEnv env(ProgramPaths::kHomeVariable, home);

    // The paths below are plain concatenations of the home folder and fixed file names, with no
    // per-user subfolder added.
    const ProgramPaths paths = ProgramPaths::fromEnvironment();
    EXPECT_EQ(paths.configDir, home);
    EXPECT_EQ(paths.projectDir, home);
    EXPECT_EQ(paths.settingsPath, home + "/DX-Zudar.ini");
    EXPECT_EQ(paths.recorderPath, home + "/RECORD.DAT");
    EXPECT_EQ(paths.inProjectDir("K-VOX-DXpara.ini"), home + "/K-VOX-DXpara.ini");

    EXPECT_FALSE(QFileInfo::exists(home)); // nothing is made until asked
    QString error;
    // The folder is created here for the first time, since fromEnvironment made nothing.
    ASSERT_TRUE(paths.ensureDirectories(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(home).isDir());
    EXPECT_TRUE(paths.ensureDirectories(&error)); // existing folders are fine
}

TEST(ProgramPaths, RelativeHomeIsMadeAbsolute)
{
    ScopedEnv env(ProgramPaths::kHomeVariable, "relative/home");
    const ProgramPaths paths = ProgramPaths::fromEnvironment();
    EXPECT_TRUE(QDir::isAbsolutePath(paths.configDir));
    // The expected value is the relative name resolved against the current directory and cleaned,
    // so no "." or ".." parts remain.
    EXPECT_EQ(paths.configDir, QDir::cleanPath(QDir::current().absoluteFilePath("relative/home")));
}

TEST(ProgramPaths, PerUserFoldersWithoutHomeVariable)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Runs once with the home variable removed (null QString) and once set to an empty string;
    // both must fall back to the per-user folders.
    for (const QString& unsetValue : {QString(), QString("")}) {
        ScopedEnv kvoxHome(ProgramPaths::kHomeVariable, unsetValue);
        // HOME and XDG_CONFIG_HOME both point into the temporary folder, so the Unix branch
        // creates folders there and never in the real user's home.
        ScopedEnv home("HOME", tmp.filePath("user"));
        ScopedEnv config("XDG_CONFIG_HOME", tmp.filePath("user/.config"));

        const ProgramPaths paths = ProgramPaths::fromEnvironment();
#ifdef _WIN32
        // Windows keeps a user's settings in the local application data and the files under
        // Documents, whatever HOME says; those folders are the real user's: none is made here.
        const QString settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        EXPECT_EQ(paths.configDir, QDir::cleanPath(settings + "/kvoxdx"));
        EXPECT_EQ(paths.settingsPath, QDir::cleanPath(settings + "/kvoxdx/DX-Zudar.ini"));
        EXPECT_EQ(paths.projectDir, QDir::cleanPath(documents + "/K-VOX-DX"));
        EXPECT_EQ(paths.recorderPath, QDir::cleanPath(documents + "/K-VOX-DX/RECORD.DAT"));
        // Ends this round on Windows, so the Unix expectations and the folder creation below are
        // not run there.
        continue;
#endif
        EXPECT_EQ(paths.configDir, tmp.filePath("user/.config/kvoxdx"));
        EXPECT_EQ(paths.settingsPath, tmp.filePath("user/.config/kvoxdx/DX-Zudar.ini"));
        EXPECT_EQ(paths.projectDir, tmp.filePath("user/K-VOX-DX"));
        EXPECT_EQ(paths.recorderPath, tmp.filePath("user/K-VOX-DX/RECORD.DAT"));
        ASSERT_TRUE(paths.ensureDirectories());
        EXPECT_TRUE(QFileInfo(paths.configDir).isDir());
        EXPECT_TRUE(QFileInfo(paths.projectDir).isDir());
    }
}

TEST(ProgramPaths, FolderThatCannotBeMadeIsReported)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath("plain-file");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The home variable names an existing plain file, so making a folder at that path must fail
    // and leave a non-empty error text.
    ScopedEnv env(ProgramPaths::kHomeVariable, file);
    QString error;
    EXPECT_FALSE(ProgramPaths::fromEnvironment().ensureDirectories(&error));
    EXPECT_FALSE(error.isEmpty());
}
