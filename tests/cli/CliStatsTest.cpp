// kvoxdx-cli stats and measure --stats: the command lines, the figures of a recorded file
// against worked values (under a German locale), a damaged file naming its line, and the
// sensor's tolerance band as default limits against the simulator.
#include "CliOptions.h"
#include "CliTestArgs.h"
#include "SimProcess.h"
#include "measure/ParameterChecks.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvox::cli;
using kvox::test::binPath;
using kvox::test::list;

namespace {

// Collects the exit status and both output streams of one run. describe() renders all three, so a
// failing expectation prints the whole run.
struct ToolResult {
    int status = -1;
    QString out, err;
    std::string describe() const
    {
        // %1 takes the status. The two-argument arg() then fills %2 with stdout and %3 with stderr
        // in one pass, so output text that looks like a placeholder is not substituted again.
        return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3").arg(status).arg(out, err).toStdString();
    }
};

// Starts the built tool with the given arguments and waits up to 30 seconds. A run that does not
// end normally yields status -1 instead of an exit code, so the status checks below also fail on a
// crash.
ToolResult runCliProcess(const QStringList& args)
{
    ToolResult r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With a German locale in the environment, a tool that followed the locale would write decimal
    // commas. The checks below on "1011," and "mean=1011." confirm that numbers still carry a
    // decimal point.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(binPath(QStringLiteral("kvoxdx-cli")), args);
    // After a timeout the process is killed, and whatever output was read is still returned for
    // the failure message.
    if (!p.waitForFinished(30000))
        p.kill();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

/// A recorder file with the given M-VAL[um] values, one second apart.
QString writeDat(const QTemporaryDir& dir, const QString& name, const QList<int>& values, const QByteArray& extra = {})
{
    QByteArray text = "Date:\t05-01-2026\r\nTime:\t08:00:00\r\nTime-Increment[s]:\t1.0\r\n"
                      "Number of Samples:\t20\r\nOffset-Value [\xB5m]:\t0\r\nSlope-Value [\xB5m/pixel]:\t1.0\r\n"
                      "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n";
    // Each row's time comes from its index. For example, index 75 gives 08:01:15. Fixed M-VALUE,
    // edge and edge-count cells follow, and the value goes in the last column.
    for (int i = 0; i < values.size(); ++i)
        text += QStringLiteral("08:%1:%2\t512\t400\t624\t2\t%3\r\n")
                    .arg(i / 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(values[i])
                    .toLatin1();
    // extra is appended raw after the generated rows, so a test can add rows with malformed cells
    // and predict their line numbers.
    text += extra;
    const QString path = dir.filePath(name);
    QFile f(path);
    // A failed open only records a non-fatal failure; the path is returned anyway.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

// The output fields in their required order. Text lines and CSV cells are checked by their
// position in this list; for example, index 1 is mean, 6 is cp, 16 is lsl and 18 is limits.
const QStringList kKeys = {"n",         "mean",      "min",    "max",    "stddev", "sigma_within",
                           "cp",        "cpk",       "pp",     "ppk",    "below_lsl", "above_usl",
                           "rule_1",    "rule_2",    "rule_3", "rule_4", "lsl",       "usl",
                           "limits"};

// Expects exactly one non-empty line on stdout, holding a JSON object. On any mismatch it records
// a failure and returns what parsed, which is an empty object when nothing did.
QJsonObject onlyObject(const ToolResult& r)
{
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1) << r.describe();
    const QJsonDocument doc = QJsonDocument::fromJson(lines.value(0).toUtf8());
    EXPECT_TRUE(doc.isObject()) << r.describe();
    return doc.object();
}

} // namespace

// Parsing is tested in process, without starting the tool.
TEST(CliStatsOptions, CommandLines)
{
    // The attached "--usl=2.25" and separate "--lsl -1.5" forms are both accepted. A negative
    // number after --lsl is taken as its value, not as an option.
    ParseResult r = parseArguments(list({"stats", "f.dat", "--column", "M-VALUE", "--lsl", "-1.5", "--usl=2.25",
                                         "--subgroup", "5", "--format", "jsonl"}));
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error.toStdString();
    EXPECT_EQ(r.options.command, Command::Stats);
    EXPECT_EQ(r.options.stats.file, QStringLiteral("f.dat"));
    EXPECT_EQ(r.options.stats.column, QStringLiteral("M-VALUE"));
    EXPECT_EQ(r.options.stats.lsl, -1.5);
    EXPECT_EQ(r.options.stats.usl, 2.25);
    EXPECT_EQ(r.options.stats.subgroup, 5);
    EXPECT_EQ(r.options.format, Format::Jsonl);

    // measure with --stats accepts --usl alone and leaves --lsl unset.
    r = parseArguments(list({"--tcp", "h", "measure", "--count", "10", "--stats", "--usl", "7"}));
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error.toStdString();
    EXPECT_TRUE(r.options.stats.enabled);
    // An unset limit tests false, which keeps it apart from a limit of 0.
    EXPECT_FALSE(r.options.stats.lsl);
    EXPECT_EQ(r.options.stats.usl, 7.0);

    // Each bad command line must fail to parse with an error containing the fragment. Matching a
    // fragment keeps the check independent of the rest of the message.
    struct Bad {
        std::initializer_list<const char*> args;
        const char* fragment;
    };
    // Covered rules: stats needs exactly one FILE, it refuses --tcp, and subgroup sizes 0 and 11
    // are both refused. A decimal comma and exponent notation are not numbers, and equal limits
    // fail because lsl must lie strictly below usl. --count is unknown to stats, --column is
    // unknown to measure, and limits on measure need --stats.
    const Bad bad[] = {
        {{"stats"}, "stats needs one FILE"},
        {{"stats", "a", "b"}, "stats needs one FILE"},
        {{"--tcp", "h", "stats", "a"}, "leave out --tcp"},
        {{"stats", "a", "--subgroup", "11"}, "--subgroup must be 1"},
        {{"stats", "a", "--subgroup", "0"}, "--subgroup must be 1"},
        {{"stats", "a", "--lsl", "3,5"}, "--lsl must be a number"},
        {{"stats", "a", "--usl", "1e3"}, "--usl must be a number"},
        {{"stats", "a", "--lsl", "5", "--usl", "5"}, "--lsl must lie below --usl"},
        {{"stats", "a", "--count", "5"}, "unknown option"},
        {{"--tcp", "h", "measure", "--lsl", "1"}, "go with --stats"},
        {{"--tcp", "h", "measure", "--stats", "--column", "M-VALUE"}, "unknown option"},
    };
    for (const Bad& b : bad) {
        const ParseResult e = parseArguments(list(b.args));
        EXPECT_EQ(e.kind, ParseResult::Kind::Error) << list(b.args).join(u' ').toStdString();
        EXPECT_TRUE(e.error.contains(QString::fromLatin1(b.fragment))) << e.error.toStdString();
    }
}

// The subgroup data set of the core's worked examples (X-double-bar 1011.7, R-bar 5.5,
// sigma within 5.5 / 2.326, Cp 25 / (6 sigma within)), written as a recorder file.
TEST(CliStats, FiguresOfARecordedFileInEveryFormat)
{
    QTemporaryDir dir;
    const QString path =
        writeDat(dir, QStringLiteral("RECORD.DAT"), {1012, 1015, 1009, 1011, 1013, 1010, 1008, 1014, 1012, 1011,
                                                     1016, 1013, 1011, 1010, 1014, 1009, 1012, 1010, 1013, 1011});
    // Subgroups of 5 split the 20 values into four. The limits 1000.0 and 1025 give a width of 25,
    // so Cp = 25 / (6 × 2.3646) = 1.7621. Cpk = min(1025 − 1011.7, 1011.7 − 1000) / (3 × 2.3646) =
    // 11.7 / 7.0937 = 1.6493.
    ToolResult r = runCliProcess({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("stats"), path,
                                  QStringLiteral("--subgroup"), QStringLiteral("5"), QStringLiteral("--lsl"),
                                  QStringLiteral("1000.0"), QStringLiteral("--usl"), QStringLiteral("1025")});
    ASSERT_EQ(r.status, 0) << r.describe();
    const QJsonObject o = onlyObject(r);
    // Together with the loop below, this means the listed keys and no others.
    EXPECT_EQ(o.keys().size(), kKeys.size());
    for (const QString& k : kKeys)
        EXPECT_TRUE(o.contains(k)) << k.toStdString();
    // Keys in this order on the line.
    qsizetype at = 0;
    // Each key must be found at or after the previous key's position. A missing key gives -1,
    // which fails even for the first key because at - 1 is then -1.
    for (const QString& k : kKeys) {
        const qsizetype next = r.out.indexOf(QLatin1Char('"') + k + QStringLiteral("\":"), at);
        EXPECT_GT(next, at - 1) << k.toStdString();
        at = next;
    }
    EXPECT_EQ(o.value("n").toInt(), 20);
    EXPECT_NEAR(o.value("mean").toDouble(), 1011.7, 1e-9);
    EXPECT_EQ(o.value("min").toDouble(), 1008);
    EXPECT_EQ(o.value("max").toDouble(), 1016);
    // The sample standard deviation: the squared deviations from 1011.7 sum to 84.2, and sqrt(84.2
    // / 19) = 2.1051. Pp = 25 / (6 × 2.1051) = 1.9793 and Ppk = 11.7 / (3 × 2.1051) = 1.8526 use
    // it in place of sigma within.
    EXPECT_NEAR(o.value("stddev").toDouble(), 2.1051315748352692, 1e-9);
    EXPECT_NEAR(o.value("sigma_within").toDouble(), 2.3645743766122096, 1e-9);
    EXPECT_NEAR(o.value("cp").toDouble(), 1.7621212121212122, 1e-9);
    EXPECT_NEAR(o.value("cpk").toDouble(), 1.6493454545454609, 1e-9);
    EXPECT_NEAR(o.value("pp").toDouble(), 1.9792903761812213, 1e-9);
    EXPECT_NEAR(o.value("ppk").toDouble(), 1.8526157921056303, 1e-9);
    EXPECT_EQ(o.value("below_lsl").toInt(), 0);
    EXPECT_EQ(o.value("rule_1").toInt(), 0);
    // Under the German locale a localised mean would read "1011,7"; its absence confirms the
    // decimal point in the JSON line.
    EXPECT_FALSE(r.out.contains(QStringLiteral("1011,")));

    // text: the same figures as name=value lines with a decimal point; csv: a header row.
    r = runCliProcess({QStringLiteral("stats"), path, QStringLiteral("--subgroup"), QStringLiteral("5")});
    ASSERT_EQ(r.status, 0) << r.describe();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kKeys.size()) << r.describe();
    for (qsizetype i = 0; i < kKeys.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(kKeys[i] + QLatin1Char('='))) << lines[i].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("mean=1011.")));
    // mid(5) skips the five characters of "mean=".
    EXPECT_NEAR(lines[1].mid(5).toDouble(), 1011.7, 1e-9);
    EXPECT_EQ(lines[6], QStringLiteral("cp=")); // no limits: absent
    r = runCliProcess({QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("stats"), path});
    ASSERT_EQ(r.status, 0) << r.describe();
    // CSV rows end in CRLF; the output must be exactly a header row and one data row.
    const QStringList rows = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << r.describe();
    EXPECT_EQ(rows[0], kKeys.join(QLatin1Char(',')));
    const QStringList cells = rows[1].split(QLatin1Char(','));
    ASSERT_EQ(cells.size(), kKeys.size());
    EXPECT_EQ(cells[0], QStringLiteral("20"));
    EXPECT_NEAR(cells[1].toDouble(), 1011.7, 1e-9);
    // Individuals: MR-bar 3 / 1.128 (the 19 moving ranges of the file sum to 57).
    EXPECT_NEAR(cells[5].toDouble(), 3.0 / 1.128, 1e-9);
    // cp is an empty cell when no limits are given.
    EXPECT_TRUE(cells[6].isEmpty());
}

TEST(CliStats, RuleHitsOneSampleAndDamagedFiles)
{
    QTemporaryDir dir;
    // Alternating 0 and 10 give centre 5 and sigma within 10 / 1.128 = 8.87; a 40 lies
    // 35 / 8.87 = 3.9 sigma (with itself in the limits: centre 6.47, MR-bar 11.58,
    // sigma 10.27, 3.25 sigma) above: one rule-1 hit.
    QList<int> values;
    for (int i = 0; i < 16; ++i)
        values << (i % 2 ? 10 : 0);
    values << 40;
    // No --subgroup and no limits are passed; only the rule-1 count is checked.
    ToolResult r = runCliProcess({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("stats"),
                                  writeDat(dir, QStringLiteral("rule.dat"), values)});
    ASSERT_EQ(r.status, 0) << r.describe();
    EXPECT_EQ(onlyObject(r).value("rule_1").toInt(), 1) << r.describe();

    // A single value with both limits yields n and mean. Every spread figure, and each capability
    // index built on one, comes out as JSON null.
    r = runCliProcess({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("stats"),
                       writeDat(dir, QStringLiteral("one.dat"), {42}), QStringLiteral("--lsl"), QStringLiteral("0"),
                       QStringLiteral("--usl"), QStringLiteral("100")});
    ASSERT_EQ(r.status, 0) << r.describe();
    const QJsonObject one = onlyObject(r);
    EXPECT_EQ(one.value("n").toInt(), 1);
    EXPECT_EQ(one.value("mean").toDouble(), 42);
    for (const char* k : {"stddev", "sigma_within", "cp", "cpk", "pp", "ppk"})
        EXPECT_TRUE(one.value(QLatin1String(k)).isNull()) << k << "\n" << r.describe();

    // A non-number in the column analysed refuses the file; in another column it is counted.
    r = runCliProcess({QStringLiteral("stats"),
                       writeDat(dir, QStringLiteral("bad.dat"), {1, 2, 3}, "08:00:03\t512\t400\t624\t2\tx\r\n")});
    // Status 2 with nothing on stdout: the whole file is refused, not just the row.
    EXPECT_EQ(r.status, 2) << r.describe();
    EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("line 11: M-VAL[um] \"x\" is not a whole number"))) << r.describe();
    r = runCliProcess({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("stats"),
                       writeDat(dir, QStringLiteral("other.dat"), {1, 2, 3},
                                "08:00:03\t512\t400\tx\t2\t4\r\n08:00:04\t5y\t400\t624\t2\t5\r\n")});
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_EQ(onlyObject(r).value("n").toInt(), 5) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 rows have a non-number in a column not analysed"))) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("line 11: E-RIGHT \"x\" is not a whole number"))) << r.describe();
    // A file that cannot be opened also gives status 2.
    r = runCliProcess({QStringLiteral("stats"), dir.filePath(QStringLiteral("missing.dat"))});
    EXPECT_EQ(r.status, 2) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open"))) << r.describe();
}

// The mean divided once from an exact sum prints in its shortest form (a running mean
// drifts to 3448.1450000000004 on these values); the limits used are printed.
TEST(CliStats, ShortestNumbersAndTheLimitsUsed)
{
    QTemporaryDir dir;
    QList<int> values;
    // 3i mod 101 covers all of 0..100 for i below 101 (sum 5050), and all but 92, 95 and 98 for
    // the next 98 values (sum 4765). With 199 × 3400 and the final 3214, the total is 689629, and
    // 689629 / 200 = 3448.145.
    for (int i = 0; i < 199; ++i)
        values << 3400 + (3 * i) % 101;
    values << 3214; // the 200 values sum to 689629
    const QString path = writeDat(dir, QStringLiteral("mean.dat"), values);
    // Only --lsl is given, so the lsl line carries it, the usl line stays empty and limits reads
    // "given".
    ToolResult r = runCliProcess({QStringLiteral("stats"), path, QStringLiteral("--lsl"), QStringLiteral("3300.5")});
    ASSERT_EQ(r.status, 0) << r.describe();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kKeys.size()) << r.describe();
    // The mean must print in its shortest form, with no trailing digits.
    EXPECT_EQ(lines[1], QStringLiteral("mean=3448.145"));
    EXPECT_EQ(lines[16], QStringLiteral("lsl=3300.5"));
    EXPECT_EQ(lines[17], QStringLiteral("usl="));
    EXPECT_EQ(lines[18], QStringLiteral("limits=given"));
    r = runCliProcess({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("stats"), path});
    ASSERT_EQ(r.status, 0) << r.describe();
    // Without limits both are null and limits is "none". The closing brace in the match shows
    // limits is the last key.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"lsl\":null,\"usl\":null,\"limits\":\"none\"}"))) << r.describe();
}

// A pipe is read as a stream: the same figures as from the file (the rules from the values
// kept aside); a terminal on standard input is refused at once.
TEST(CliStats, StandardInputAsAStream)
{
    QTemporaryDir dir;
    QList<int> values;
    for (int i = 0; i < 16; ++i)
        values << (i % 2 ? 10 : 0);
    values << 40;
    const QString path = writeDat(dir, QStringLiteral("rule.dat"), values);
    // The file run passes --subgroup 1 and the piped run passes none. The byte-equal outputs below
    // therefore also require the default to give the same figures as subgroups of one.
    const ToolResult fromFile = runCliProcess({QStringLiteral("--format"), QStringLiteral("jsonl"),
                                               QStringLiteral("stats"), path, QStringLiteral("--subgroup"),
                                               QStringLiteral("1")});
    ASSERT_EQ(fromFile.status, 0) << fromFile.describe();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Started directly, without the German locale that runCliProcess sets.
    QProcess p;
    p.start(binPath(QStringLiteral("kvoxdx-cli")),
            {QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("stats"), QStringLiteral("-")});
    ASSERT_TRUE(p.waitForStarted(5000));
    p.write(f.readAll());
    // Closing the write channel gives the tool end of input. Without it the stream would never end
    // and the wait below would time out.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), fromFile.out);
    // Confirms that the compared output actually carries the rule-1 hit.
    EXPECT_EQ(onlyObject(fromFile).value("rule_1").toInt(), 1) << fromFile.describe();
}

// Without limits measure --stats takes the band the program's main panel shows: set-point
// (from "um-Setpoint" in "Measure-Mode" 0) +- the frame's sensor tolerance in
// "Hardware-Mode" 1, through slope and offset into micrometres.
TEST(CliStats, MeasureStatsUsesTheSensorsToleranceBand)
{
    kvox::test::SimProcess sim;
    // Port 0 lets the simulator pick a free port, which tcpPort() reports for the commands below.
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();
    const QStringList tcp = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort())};
    // get-params and calib-read print name=value lines, read by the lambda below.
    ToolResult params = runCliProcess(tcp + QStringList{QStringLiteral("get-params")});
    ToolResult calib = runCliProcess(tcp + QStringList{QStringLiteral("calib-read")});
    ToolResult frame = runCliProcess(tcp + QStringList{QStringLiteral("--format"), QStringLiteral("jsonl"),
                                                       QStringLiteral("measure"), QStringLiteral("--count"),
                                                       QStringLiteral("1")});
    ASSERT_EQ(params.status, 0) << params.describe();
    ASSERT_EQ(calib.status, 0) << calib.describe();
    ASSERT_EQ(frame.status, 0) << frame.describe();
    // Returns the number after "key=" on the first matching line. A missing key records a
    // non-fatal failure and returns 0, so the test goes on with wrong numbers.
    auto value = [](const ToolResult& r, const QString& key) {
        for (const QString& line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1).toDouble();
        ADD_FAILURE() << key.toStdString() << " missing in " << r.out.toStdString();
        return 0.0;
    };
    // The slope arrives scaled by 16384. For example, 24576 stands for a slope of 1.5.
    const double slope = value(calib, QStringLiteral("UMSLOPE_x16384")) / 16384.0;
    const double offset = value(calib, QStringLiteral("UM-OFFSET"));
    // The expected band is derived for these two modes only, so the test stops if the simulator
    // starts in others.
    ASSERT_EQ(value(params, QStringLiteral("Measure-Mode")), 0);
    ASSERT_EQ(value(params, QStringLiteral("Hardware-Mode")), 1);
    // The set-point is converted to pixels with the same slope, so the band can be built in pixel
    // units before conversion.
    const double setpoint = kvox::measure::SetpointPixel(int32_t(value(params, QStringLiteral("um-Setpoint"))), slope);
    const double tolerance = onlyObject(frame).value(QStringLiteral("SENSOR-TOLERANCE")).toDouble();
    ASSERT_GT(tolerance, 0);
    // The pixel band is mapped through slope and offset. For example, set-point 500, tolerance 20,
    // slope 1.5 and offset 10 give lsl = 480 × 1.5 + 10 = 730 and usl = 520 × 1.5 + 10 = 790.
    const double lsl = (setpoint - tolerance) * slope + offset;
    const double usl = (setpoint + tolerance) * slope + offset;

    const ToolResult r =
        runCliProcess(tcp + QStringList{QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("measure"),
                                        QStringLiteral("--count"), QStringLiteral("30"), QStringLiteral("--stats")});
    ASSERT_EQ(r.status, 0) << r.describe();
    const QJsonObject o = onlyObject(r);
    EXPECT_EQ(o.value("n").toInt(), 30);
    const double sw = o.value("sigma_within").toDouble();
    const double mean = o.value("mean").toDouble();
    // sigma within must be positive, or the expected Cp below would divide by zero.
    ASSERT_GT(sw, 0) << r.describe();
    // Cp and Cpk are recomputed from the tool's own mean and sigma within, so only the limits it
    // chose are under test.
    EXPECT_NEAR(o.value("cp").toDouble(), (usl - lsl) / (6 * sw), 1e-9) << r.describe();
    EXPECT_NEAR(o.value("cpk").toDouble(), std::min(usl - mean, mean - lsl) / (3 * sw), 1e-9) << r.describe();
}
