// The installed program as a Linux desktop expects it: `cmake --install` into a temporary
// prefix holds the programs, the desktop entry, the AppStream metainfo, the icons, the
// manual pages and the bash completions, and the validators accept them; the Debian package
// built by CPack holds the same files, has computed dependencies, lintian finds no error in
// it, its programs carry Debian's hardening, and its kvoxdx-cli runs; the completion scripts
// complete commands, options and devices in bash, every command and option of
// `kvoxdx-cli --help` among them.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

#include <map>

namespace {

// Every test drives real tools through run(), which starts a process and gathers its exit status
// and both output streams into an Outcome; describe() turns that Outcome into the failure message.
// The Installed fixture runs cmake --install once per suite into a temporary prefix held in static
// pointers. Each test's SetUp stops that test when the install failed, and installed() maps paths
// relative to the prefix into it. helpCommands() parses the CLI's --help into commands and their
// options, and the manual-page and completion tests compare against that. The Debian test uses no
// fixture: it builds its own package with cpack in a directory of its own.
const QString kAppId = QStringLiteral("org.kvoxdx.ControlPanel");

// The build tree that cmake --install and the CPack configuration read is the parent of the
// directory named by KVOX_BIN_DIR.
QString buildDir()
{
    return QDir(qEnvironmentVariable("KVOX_BIN_DIR")).absoluteFilePath(QStringLiteral(".."));
}

// status stays -1 when the process could not start or did not end normally, so a check for 0 fails
// in both cases, and err or the empty streams tell which.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
    std::string describe(const QString& what) const
    {
        // The stream texts follow their headers with no newline added, so a program's own trailing
        // newline closes each section.
        return QStringLiteral("%1: status %2\n--- stdout\n%3--- stderr\n%4")
            .arg(what)
            .arg(status)
            .arg(out, err)
            .toStdString();
    }
};

// Waits at most 10 s for the start and limitMs (five minutes by default) for the end.
Outcome run(const QString& program, const QStringList& args, int limitMs = 300000)
{
    Outcome r;
    QProcess p;
    p.start(program, args);
    // A program that cannot be started, for example one not on PATH, ends here: no stream is read,
    // status stays -1 and err holds Qt's error text.
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("cannot start %1: %2").arg(program, p.errorString());
        return r;
    }
    // A process over the limit is killed and given 5 s to be reaped, so a hung tool cannot stall
    // the whole suite.
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
    // An abnormal end, a kill included, is reported as -1 instead of an exit code.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are read only after the end, so the whole output waits in QProcess's buffers
    // until then.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

/// Every file the installation must hold, relative to the prefix.
QStringList expectedFiles()
{
    // The Debian test looks for these same paths under ./usr/ in the package, so each entry must
    // hold both in the prefix and in the package layout.
    return {
        QStringLiteral("bin/kvoxdx"),
        QStringLiteral("bin/kvoxdx-cli"),
        QStringLiteral("bin/kvoxdx-sim"),
        QStringLiteral("share/applications/%1.desktop").arg(kAppId),
        QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId),
        QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId),
        QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(kAppId),
        QStringLiteral("share/man/man1/kvoxdx.1.gz"),
        QStringLiteral("share/man/man1/kvoxdx-cli.1.gz"),
        QStringLiteral("share/man/man1/kvoxdx-sim.1.gz"),
        QStringLiteral("bin/kvoxdx-agent"),
        QStringLiteral("share/man/man1/kvoxdx-agent.1.gz"),
        QStringLiteral("lib/systemd/system/kvoxdx-agent.service"),
        QStringLiteral("lib/sysusers.d/kvoxdx.conf"),
        QStringLiteral("share/doc/kvoxdx/examples/agent.ini"),
        QStringLiteral("share/bash-completion/completions/kvoxdx-cli"),
        QStringLiteral("share/bash-completion/completions/kvoxdx-sim"),
        QStringLiteral("share/doc/kvoxdx/copyright"),
        QStringLiteral("share/doc/kvoxdx/changelog.gz"),
    };
}

/// The commands of `kvoxdx-cli --help`, each with the options its entry names, and the
/// options before the command list (the global ones) under the empty name.
std::map<QString, QSet<QString>> helpCommands(const QString& help)
{
    // Trace: the lines "  --tcp HOST", "Commands:", "  measure [--count N]", "        --com X" and
    // then "" give "" -> {--tcp} and measure -> {--count, --com}, and the empty line ends the
    // loop.
    std::map<QString, QSet<QString>> commands;
    // Any long option in a line counts, including one that is only named in a description.
    static const QRegularExpression option(QStringLiteral("--[a-z0-9][a-z0-9-]*"));
    // An entry starts with exactly two spaces and its name, followed by a space or the line's end;
    // a line indented further matches nothing and continues the entry above.
    static const QRegularExpression command(QStringLiteral("^  ([a-z][a-z0-9-]*)( |$)"));
    QString current; // empty: before the command list
    bool inCommands = false;
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        // The header line itself is skipped, so options named in it count for no command.
        if (line.startsWith(QStringLiteral("Commands"))) {
            inCommands = true;
            continue;
        }
        if (inCommands) {
            // The first empty or unindented line after the list stops parsing, so options below it
            // are read neither into a command nor into the global set.
            if (line.isEmpty() || !line.startsWith(QLatin1Char(' ')))
                break; // the text after the list
            if (const auto m = command.match(line); m.hasMatch()) {
                current = m.captured(1);
                // Creates the entry even when no option follows, so a command without options
                // still appears, with an empty set.
                commands[current];
            }
        }
        // Runs on every line: before the list current is empty, so those options become the global
        // ones.
        auto it = option.globalMatch(line);
        while (it.hasNext())
            commands[current].insert(it.next().captured(0));
    }
    return commands;
}

QString readText(const QString& path)
{
    // A failed open is recorded as a failure, but the test goes on with empty text, so its later
    // contains() checks fail as well.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

/// The text of a gzip-compressed file (made with -n: no name or time stamp inside).
QString readGzip(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(f.read(4), QByteArray("\x1f\x8b\x08\x00", 4)) << path.toStdString() << ": gzip without a file name";
    // The gzip program decompresses the file. Its stdout is returned even after a failure, so the
    // caller's checks then run on empty or partial text.
    const Outcome unzip = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    EXPECT_EQ(unzip.status, 0) << unzip.describe(QStringLiteral("gzip -dc"));
    return unzip.out;
}

/// Installs the build into a fresh prefix once for all tests of this file.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once before the first test. Both objects live on the heap so that they outlive
        // every test instance. The install result is kept, not asserted here, so each test can
        // report it.
        s_prefix = new QTemporaryDir;
        s_install =
            new Outcome(run(QStringLiteral(KVOX_CMAKE_COMMAND),
                            {QStringLiteral("--install"), buildDir(), QStringLiteral("--prefix"), s_prefix->path()}));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the prefix and everything installed into it.
        delete s_install;
        delete s_prefix;
    }
    // Stops each test before its body when the install failed, so the cmake output is shown
    // instead of a flood of missing-file failures.
    void SetUp() override { ASSERT_EQ(s_install->status, 0) << s_install->describe(QStringLiteral("cmake --install")); }
    static QString installed(const QString& relative) { return QDir(s_prefix->path()).filePath(relative); }

    /// Runs the completion function of `script` (an installed completion file) for the
    /// words `line` with the cursor on the last word; returns the candidates.
    static QStringList complete(const QString& script, const QString& function, const QString& line,
                                const QString& deviceRoot = {})
    {
        // The script is $1 and the line is $2, passed after "bash" as $0, so the line needs no
        // quoting inside the code. The line is split on whitespace; a trailing space adds an empty
        // word, and COMP_CWORD is the last index. Example: "kvoxdx-cli --format " gives three
        // words, the last one empty, and COMP_CWORD is 2.
        const QString code = QStringLiteral("source \"$1\"; read -ra COMP_WORDS <<< \"$2\"; "
                                            "[[ $2 == *' ' ]] && COMP_WORDS+=(''); "
                                            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); %1; "
                                            "printf '%s\\n' \"${COMPREPLY[@]}\"")
                                 .arg(function);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The device test passes its temporary tree here; other calls keep the inherited
        // environment.
        if (!deviceRoot.isEmpty())
            env.insert(QStringLiteral("KVOXDX_DEVICE_ROOT"), deviceRoot);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), code, QStringLiteral("bash"), script, line});
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << QString::fromUtf8(p.readAllStandardError()).toStdString();
        // An empty COMPREPLY still prints one empty line, which SkipEmptyParts drops, so no
        // candidate gives an empty list.
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static QTemporaryDir* s_prefix;
    static Outcome* s_install;
};

// Stay null until SetUpTestSuite runs.
QTemporaryDir* Installed::s_prefix = nullptr;
Outcome* Installed::s_install = nullptr;

} // namespace

TEST_F(Installed, HoldsEveryFileAndTheValidatorsAcceptThem)
{
    for (const QString& file : expectedFiles())
        EXPECT_TRUE(QFileInfo(installed(file)).isFile()) << file.toStdString();
    // Only these three programs are checked for the executable bit; kvoxdx-agent is shown to run
    // by the agent test, which starts it.
    for (const char* program : {"kvoxdx", "kvoxdx-cli", "kvoxdx-sim"})
        EXPECT_TRUE(QFileInfo(installed(QStringLiteral("bin/") + QLatin1String(program))).isExecutable()) << program;

    // A PNG of 256 x 256: the signature, then the IHDR chunk with width and height (big-endian).
    QFile png(installed(QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(kAppId)));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // 24 bytes hold the eight-byte signature, the chunk length, the chunk type and both four-byte
    // sizes, so bytes 12 to 23 are the type, width and height.
    const QByteArray head = png.read(24);
    EXPECT_TRUE(head.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(head.mid(12, 12), QByteArray("IHDR\0\0\x01\0\0\0\x01\0", 12));

    const QString desktop = installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId));
    const Outcome d = run(QStringLiteral("desktop-file-validate"), {desktop});
    EXPECT_EQ(d.status, 0) << d.describe(QStringLiteral("desktop-file-validate"));
    // Both streams must also be empty, so any message the validator prints fails the test, not
    // only one that sets its status.
    EXPECT_TRUE(d.out.isEmpty() && d.err.isEmpty()) << d.describe(QStringLiteral("desktop-file-validate"));
    const QString entry = readText(desktop);
    // The newlines around each key force the match to be a whole line, so a longer Exec or Icon
    // value fails.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=%1\n").arg(kAppId)));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=kvoxdx\n")));

    const QString metainfo = installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId));
    // --no-net keeps the validation offline.
    const Outcome a =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_EQ(a.status, 0) << a.describe(QStringLiteral("appstreamcli validate"));
    const QString meta = readText(metainfo);
    EXPECT_TRUE(meta.contains(QStringLiteral("<id>%1</id>").arg(kAppId)));
    EXPECT_TRUE(meta.contains(QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(kAppId)));
    // KVOX_VERSION is a string literal joined to the text at compile time.
    EXPECT_TRUE(meta.contains(QStringLiteral("version=\"" KVOX_VERSION "\"")));
}

TEST_F(Installed, ManualPagesComeFromTheProgramsHelp)
{
    // Options are written as the page writes them, with each hyphen escaped as \-.
    const struct {
        const char* program;
        const char* option; // an option of its --help, as the page writes it
    } pages[] = {{"kvoxdx", "\\-\\-device"},
                 {"kvoxdx-cli", "\\-\\-format"},
                 {"kvoxdx-sim", "\\-\\-fault"},
                 {"kvoxdx-agent", "\\-\\-check\\-config"}};
    for (const auto& page : pages) {
        const QString text =
            readGzip(installed(QStringLiteral("share/man/man1/%1.1.gz").arg(QLatin1String(page.program))));
        EXPECT_TRUE(text.startsWith(QStringLiteral(".\\\" DO NOT MODIFY THIS FILE!"))) << page.program; // help2man's
        // The .TH header carries the program name in capitals.
        EXPECT_TRUE(text.contains(QStringLiteral(".TH ") + QString::fromLatin1(page.program).toUpper()))
            << page.program;
        EXPECT_TRUE(text.contains(QLatin1String(page.option))) << page.program;
        EXPECT_TRUE(text.contains(QStringLiteral(KVOX_VERSION))) << page.program;
    }
}

TEST_F(Installed, AgentUnitRunsUnderItsOwnUserWithTheWatchdogAndAReadOnlySystem)
{
    const QString unit = readText(installed(QStringLiteral("lib/systemd/system/kvoxdx-agent.service")));
    // An entry that ends in \n must end its line. The two ExecReload lines must be adjacent and in
    // this order.
    for (const char* line :
         {"Type=notify", "WatchdogSec=", "Restart=on-failure", "User=kvoxdx", "SupplementaryGroups=dialout",
          "ProtectSystem=strict", "ReadWritePaths=/var/lib/kvoxdx",
          "ExecStart=/usr/bin/kvoxdx-agent --config /etc/kvoxdx/agent.ini\n", "LimitNOFILE=",
          // The reload checks the file before the signal: a bad file fails `systemctl reload`.
          "ExecReload=/usr/bin/kvoxdx-agent --config /etc/kvoxdx/agent.ini --check-config\n"
          "ExecReload=/bin/kill -HUP $MAINPID\n"})
        EXPECT_TRUE(unit.contains(QString::fromUtf8(line))) << line;
    const QString users = readText(installed(QStringLiteral("lib/sysusers.d/kvoxdx.conf")));
    // The leading newline makes each entry start a line.
    EXPECT_TRUE(users.contains(QStringLiteral("\nu kvoxdx ")));
    EXPECT_TRUE(users.contains(QStringLiteral("\nm kvoxdx dialout")));
    // The example configuration is one the agent accepts.
    const Outcome check =
        run(installed(QStringLiteral("bin/kvoxdx-agent")),
            {QStringLiteral("--config"), installed(QStringLiteral("share/doc/kvoxdx/examples/agent.ini")),
             QStringLiteral("--check-config")});
    EXPECT_EQ(check.status, 0) << check.describe(QStringLiteral("kvoxdx-agent --check-config"));
}

TEST_F(Installed, EveryCommandOfTheCliIsOneItemOfItsManualPageWithItsWholeSynopsis)
{
    const Outcome help = run(installed(QStringLiteral("bin/kvoxdx-cli")), {QStringLiteral("--help")});
    ASSERT_EQ(help.status, 0) << help.describe(QStringLiteral("kvoxdx-cli --help"));
    const auto commands = helpCommands(help.out);
    // The size counts the global entry too. The bound guards against a parse that found almost
    // nothing, which would let the loop below pass with no checks.
    ASSERT_GE(commands.size(), 10u) << help.out.toStdString();
    const QString page = readGzip(installed(QStringLiteral("share/man/man1/kvoxdx-cli.1.gz")));
    // Escapes hyphens the way the page does; for example "a-b" becomes "a\-b".
    auto roff = [](QString text) { return text.replace(QLatin1Char('-'), QStringLiteral("\\-")); };
    for (const auto& [name, options] : commands) {
        if (name.isEmpty())
            continue;
        // An item: ".TP", then the synopsis on one line, then the description.
        const QRegularExpression item(
            QStringLiteral("\n\\.TP\n%1( [^\n]*)?\n").arg(QRegularExpression::escape(roff(name))));
        EXPECT_TRUE(item.match(page).hasMatch()) << name.toStdString();
    }
    // The record synopsis spans two lines in --help: on the page it is one.
    const QRegularExpression record(QStringLiteral("\n\\.TP\nrecord ([^\n]*)\n"));
    const auto m = record.match(page);
    ASSERT_TRUE(m.hasMatch());
    for (const char* part : {"PATH", "(\\fB\\-\\-interval\\fR S | \\fB\\-\\-triggered\\fR)", "[\\-\\-duration S]",
                             "[\\-\\-format dat|csv]"})
        EXPECT_TRUE(m.captured(1).contains(QLatin1String(part))) << part << " in " << m.captured(1).toStdString();
}

TEST_F(Installed, BashCompletionOffersEveryCommandAndOptionOfTheHelp)
{
    const QString cli = installed(QStringLiteral("share/bash-completion/completions/kvoxdx-cli"));
    const Outcome help = run(installed(QStringLiteral("bin/kvoxdx-cli")), {QStringLiteral("--help")});
    ASSERT_EQ(help.status, 0) << help.describe(QStringLiteral("kvoxdx-cli --help"));
    const auto commands = helpCommands(help.out);
    // The global options are those before the command list. Two of them are asserted so that an
    // empty or wrong set cannot make the comparisons below pass trivially.
    const QSet<QString> globals = commands.at(QString());
    ASSERT_TRUE(globals.contains(QStringLiteral("--tcp")) && globals.contains(QStringLiteral("--format")));

    QSet<QString> names;
    for (const auto& [name, options] : commands)
        if (!name.isEmpty())
            names.insert(name);
    // "--tcp h" is a global option with its value, so the next, empty word must complete to
    // exactly the command names.
    const QStringList offered = complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --tcp h "));
    EXPECT_EQ(QSet<QString>(offered.begin(), offered.end()), names);

    // After a command and "--": that command's options and the global ones, no others.
    for (const auto& [name, options] : commands) {
        if (name.isEmpty())
            continue;
        // The word "--" is a prefix of every long option, so the result must be exactly this
        // command's options plus the global ones.
        const QStringList got =
            complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --tcp h %1 --").arg(name));
        EXPECT_EQ(QSet<QString>(got.begin(), got.end()), options | globals) << name.toStdString();
    }
    // Option values that depend on the command.
    EXPECT_EQ(complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --tcp h record --format ")),
              (QStringList{QStringLiteral("dat"), QStringLiteral("csv")}));
    EXPECT_EQ(complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --tcp h stream --mqtt-qos ")),
              (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
}

TEST_F(Installed, BashCompletionOfCommandsOptionsAndDevices)
{
    const QString cli = installed(QStringLiteral("share/bash-completion/completions/kvoxdx-cli"));
    const QString sim = installed(QStringLiteral("share/bash-completion/completions/kvoxdx-sim"));
    EXPECT_EQ(complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --tcp h me")),
              QStringList{QStringLiteral("measure")});
    EXPECT_EQ(complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --format ")),
              (QStringList{QStringLiteral("text"), QStringLiteral("csv"), QStringLiteral("jsonl")}));
    // The order matters: --count comes before --com.
    EXPECT_EQ(complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --tcp h measure --c")),
              (QStringList{QStringLiteral("--count"), QStringLiteral("--com")}));
    EXPECT_EQ(complete(sim, QStringLiteral("_kvoxdx_sim"), QStringLiteral("kvoxdx-sim --pty --ba")),
              QStringList{QStringLiteral("--baud")});

    // Devices: the stable by-id names first, then the tty devices.
    QTemporaryDir root;
    // The device tree is empty regular files under root/dev, plus a relative symlink in
    // dev/serial/by-id that resolves to dev/ttyUSB0.
    QDir(root.path()).mkpath(QStringLiteral("dev/serial/by-id"));
    for (const char* name : {"dev/ttyUSB0", "dev/ttyACM0"}) {
        QFile f(QDir(root.path()).filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../../ttyUSB0"),
                    QDir(root.path()).filePath(QStringLiteral("dev/serial/by-id/usb-FTDI_A50285BI-if00-port0"))));
    // The candidates are written as /dev paths without the root in front, the by-id link first and
    // then the tty names.
    EXPECT_EQ(complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --device "), root.path()),
              (QStringList{QStringLiteral("/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0"),
                           QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM0")}));
    EXPECT_EQ(
        complete(cli, QStringLiteral("_kvoxdx_cli"), QStringLiteral("kvoxdx-cli --device /dev/ttyA"), root.path()),
        QStringList{QStringLiteral("/dev/ttyACM0")});
}

TEST(DebianPackage, HoldsTheFilesHasComputedDependenciesAndRuns)
{
    QTemporaryDir out;
    const Outcome c =
        run(QStringLiteral(KVOX_CPACK_COMMAND),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QDir(buildDir()).filePath(QStringLiteral("CPackConfig.cmake")), QStringLiteral("-B"), out.path()});
    ASSERT_EQ(c.status, 0) << c.describe(QStringLiteral("cpack"));
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one .deb must be produced; more or none fails with the cpack output.
    ASSERT_EQ(debs.size(), 1) << c.describe(QStringLiteral("cpack"));
    const QString deb = QDir(out.path()).filePath(debs.first());
    // Debian names a package name_version_architecture.deb, so this checks the name and the
    // version.
    EXPECT_TRUE(debs.first().startsWith(QStringLiteral("kvoxdx_" KVOX_VERSION "_"))) << debs.first().toStdString();

    const Outcome list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    ASSERT_EQ(list.status, 0) << list.describe(QStringLiteral("dpkg-deb -c"));
    for (const QString& file : expectedFiles())
        EXPECT_TRUE(list.out.contains(QStringLiteral(" ./usr/") + file + QLatin1Char('\n'))) << file.toStdString();

    // Dependencies come from the libraries the programs link, not from a hand-written list.
    const Outcome depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    ASSERT_EQ(depends.status, 0) << depends.describe(QStringLiteral("dpkg-deb -f"));
    for (const char* library : {"libc6", "libqt6core6", "libqt6serialport6", "libqt6network6", "libqt6widgets6"})
        EXPECT_TRUE(depends.out.contains(QLatin1String(library))) << library << " in " << depends.out.toStdString();
    // dpkg-shlibdeps writes each library with the lowest version that has the symbols used.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|, )libmosquitto1 \\(>= [0-9][^)]*\\)(,|$)"))
                    .match(depends.out.trimmed())
                    .hasMatch())
        << depends.out.toStdString();
    const Outcome recommends =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Recommends")});
    // Trimmed to drop the trailing newline; the field must hold bash-completion and nothing more.
    EXPECT_EQ(recommends.out.trimmed(), QStringLiteral("bash-completion"));

    // lintian: no error (warnings and notes are listed in the output of a failure).
    const Outcome lintian = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), deb});
    // With --fail-on error only errors set the exit status; the output is also searched for lines
    // that start with "E: ".
    EXPECT_EQ(lintian.status, 0) << lintian.describe(QStringLiteral("lintian"));
    EXPECT_FALSE(QRegularExpression(QStringLiteral("(^|\\n)E: ")).match(lintian.out).hasMatch())
        << lintian.describe(QStringLiteral("lintian"));

    QTemporaryDir unpacked;
    // dpkg -x unpacks the package without installing it, so the programs run from the unpacked
    // tree.
    const Outcome x = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, unpacked.path()});
    ASSERT_EQ(x.status, 0) << x.describe(QStringLiteral("dpkg -x"));
    const Outcome version =
        run(QDir(unpacked.path()).filePath(QStringLiteral("usr/bin/kvoxdx-cli")), {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.describe(QStringLiteral("kvoxdx-cli --version"));
    // The whole output must match, trailing newline included.
    EXPECT_EQ(version.out, QStringLiteral("kvoxdx-cli " KVOX_VERSION "\n"));

    // Debian's hardening: full RELRO (a read-only relocation segment, bound at start-up) and
    // the stack protector in every program; the checked functions of _FORTIFY_SOURCE where
    // the compiler could check a call (kvoxdx-cli has no call whose size it knows). Not in a
    // sanitizer or unoptimised build, which does not take these flags.
    if (!KVOX_HARDENED) {
        // The note follows gtest's output style. The test returns here and counts as passed.
        std::cout << "[ note     ] not a hardened build: hardening not checked\n";
        return;
    }
    // Counts the programs that import at least one checked function; two of the three must do so.
    int fortified = 0;
    for (const char* program : {"kvoxdx", "kvoxdx-cli", "kvoxdx-sim"}) {
        const QString path = QDir(unpacked.path()).filePath(QStringLiteral("usr/bin/") + QLatin1String(program));
        const Outcome segments = run(QStringLiteral("readelf"), {QStringLiteral("-lW"), path});
        // GNU_RELRO appears among the program headers printed by readelf -l.
        EXPECT_TRUE(segments.out.contains(QStringLiteral("GNU_RELRO"))) << program;
        const Outcome dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-dW"), path});
        // Linkers record immediate binding either as BIND_NOW in FLAGS or as NOW in FLAGS_1, so
        // either form passes.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\(FLAGS\\) +BIND_NOW|\\(FLAGS_1\\) +Flags: NOW"))
                        .match(dynamic.out)
                        .hasMatch())
            << program << "\n"
            << dynamic.out.toStdString();
        const Outcome symbols =
            run(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), path});
        // An imported __stack_chk_fail shows code built with the stack protector.
        EXPECT_TRUE(symbols.out.contains(QStringLiteral("__stack_chk_fail"))) << program;
        // The pattern matches a versioned checked import such as "__memcpy_chk@".
        // "__stack_chk_fail@" does not match, because "_fail" follows "_chk" where "@" must be.
        if (QRegularExpression(QStringLiteral(" __[a-z]+_chk@")).match(symbols.out).hasMatch())
            ++fortified;
    }
    EXPECT_GE(fortified, 2) << "checked functions of _FORTIFY_SOURCE in kvoxdx and kvoxdx-sim";
}
