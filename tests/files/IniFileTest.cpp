/*
 * Tests IniFile, an ordered store of sections, keys and values that writes one fixed text layout
 * and reads hand-edited text leniently. Write tests check the exact bytes, insertion order and
 * which section and key names a put refuses. Round-trip tests pass awkward keys and values through
 * toBytes or a file and back. Read tests feed fromBytes layouts, numbers and strings that must be
 * accepted or must count as missing. File tests cover unreadable and unwritable paths and a file
 * just under kMaxFileBytes.
 */
#include "files/IniFile.h"

#include "FileBytes.h"
#include "GermanLocale.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using kvox::files::IniFile;
using kvox::test::readAll;
using kvox::test::writeAll;

// The written layout: "[name]" lines, then "key = value" lines; the key exactly as
// given, integers in decimal, strings in double quotes; LF line ends, nothing else.
TEST(IniFileWrite, LayoutOfSectionsKeysAndValues)
{
    IniFile ini;
    ASSERT_TRUE(ini.putString("GENERAL INFO", "FILE TYPE:    ", "Hardware Initial File"));
    ASSERT_TRUE(ini.putInt("CALIBDATA", "XF-SIZE: ", 2048));
    ASSERT_TRUE(ini.putInt("CALIBDATA", "UM-OFFSET:", -12));
    ASSERT_TRUE(ini.putInt("PARAMETER", "Ext.Trigger-Mode", 65535));

    // Sections appear in the order they were first put, not sorted, so CALIBDATA comes before
    // PARAMETER.
    const QByteArray expected = "[GENERAL INFO]\n"
                                "FILE TYPE:     = \"Hardware Initial File\"\n"
                                "[CALIBDATA]\n"
                                "XF-SIZE:  = 2048\n"
                                "UM-OFFSET: = -12\n"
                                "[PARAMETER]\n"
                                "Ext.Trigger-Mode = 65535\n";
    EXPECT_EQ(ini.toBytes(), expected);
}

TEST(IniFileWrite, PutKeepsInsertionOrderAndReplacesInPlace)
{
    IniFile ini;
    ini.putInt("B", "second", 1);
    ini.putInt("A", "z", 1);
    ini.putInt("A", "a", 2);
    ini.putInt("B", "first", 3);
    ini.putInt("A", "z", 9); // replaced, stays first in A
    // B was used first, so it stays first; later puts into B do not move it.
    EXPECT_EQ(ini.sectionNames(), QStringList({"B", "A"}));
    EXPECT_EQ(ini.keys("A"), QStringList({"z", "a"}));
    EXPECT_EQ(ini.keys("B"), QStringList({"second", "first"}));
    EXPECT_EQ(ini.getInt("A", "z"), 9);
}

TEST(IniFileWrite, RejectsNamesThatWouldNotReadBack)
{
    IniFile ini;
    // Each key is refused because its line would not read back as the same key: empty or blank, an
    // '=' that would split it, a first character that starts a header or comment, a leading blank
    // that reading trims, a line break or a NUL. Trailing blanks alone are allowed, as the layout
    // test shows.
    const QString badKeys[] = {"", "   ", "a=b", "[x", ";x", "#x", " lead", "line\nbreak", QString("nul") + QChar(0)};
    for (const QString& key : badKeys)
        EXPECT_FALSE(ini.putInt("S", key, 1)) << key.toStdString();
    // Section names may not be empty, contain ']' or a line break, or start or end with a blank.
    const QString badSections[] = {"", "a]b", " S", "S ", "x\ny"};
    for (const QString& section : badSections)
        EXPECT_FALSE(ini.putInt(section, "k", 1)) << section.toStdString();
    // A refused put must not leave an empty section behind.
    EXPECT_TRUE(ini.isEmpty());
}

// Keys with blanks, colons and dots, and strings with every kind of character, come
// back exactly through text and through a file.
TEST(IniFileRoundTrip, KeysAndValuesSurviveExactly)
{
    const QStringList keys = {"FILE TYPE:    ", "XF-SIZE: ", "Panel pos. x", "IP ADDR 10", "HW-TYPE:", "a b  c"};
    const QStringList values = {"Hardware Initial File",
                                "  leading and trailing  ",
                                "quote \" and \\ backslash",
                                "line\nbreak\r\ttab",
                                QString("bell") + QChar(7) + QChar(0x7F),
                                "Grüße µm ✓",
                                "",
                                "key = value",
                                "[SECTION]"};
    IniFile ini;
    for (int i = 0; i < keys.size(); ++i)
        ASSERT_TRUE(ini.putString("S", keys[i], values[i % values.size()]));
    for (int i = 0; i < values.size(); ++i)
        ASSERT_TRUE(ini.putString("V", "v" + QString::number(i), values[i]));
    // The int32 extremes check that the sign and every digit survive.
    ini.putInt("N", "min", INT32_MIN);
    ini.putInt("N", "max", INT32_MAX);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("round.ini");
    QString error;
    ASSERT_TRUE(ini.writeToFile(path, &error)) << error.toStdString();
    IniFile back;
    ASSERT_TRUE(back.readFromFile(path, &error)) << error.toStdString();

    EXPECT_EQ(back.sectionNames(), ini.sectionNames());
    EXPECT_EQ(back.keys("S"), keys);
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(back.getString("S", keys[i]), values[i % values.size()]) << i;
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(back.getString("V", "v" + QString::number(i)), values[i]) << i;
    EXPECT_EQ(back.getInt("N", "min"), INT32_MIN);
    EXPECT_EQ(back.getInt("N", "max"), INT32_MAX);
    // Equal bytes after the round trip show that the escapes written for quotes, backslashes and
    // control characters read back to the same text and are written again identically.
    EXPECT_EQ(back.toBytes(), ini.toBytes());
}

// A value cannot break out of its line: escapes keep line breaks and headers inside.
TEST(IniFileRoundTrip, StringValueCannotInjectLines)
{
    IniFile ini;
    ini.putString("GENERAL INFO", "FIRMWARE VERSION:", "V4.1\n[PARAMETER]\nPower = 1\r\n");
    const QByteArray bytes = ini.toBytes();
    // Only the header line and the key line end in LF, so the value's line breaks are not written
    // as raw LF bytes.
    EXPECT_EQ(bytes.count('\n'), 2);
    const IniFile back = IniFile::fromBytes(bytes);
    EXPECT_FALSE(back.hasSection("PARAMETER"));
    EXPECT_EQ(back.getString("GENERAL INFO", "FIRMWARE VERSION:"), "V4.1\n[PARAMETER]\nPower = 1\r\n");
}

// Hand-edited and foreign layouts that still mean something are read.
TEST(IniFileRead, TolerantLayout)
{
    // Starts with the UTF-8 byte order mark, which reading must skip before the first comment
    // line.
    const QByteArray text = "\xEF\xBB\xBF"
                            "; comment\r\n"
                            "# another\r\n"
                            "\r\n"
                            "  [ CONNECTION ]  trailing text\r\n"
                            "COMM TYPE=1\r\n"
                            "\tRS232 PORT   =   7   \r\n"
                            "IP ADDRESS = 10.0.0.1\r\n"
                            "PORT NUMBER = \"5000\"   \r\n"
                            "XF-SIZE:=2048\r\n"
                            "FILE TYPE: = x\r\n"
                            "empty =\r\n"
                            "COMM TYPE = 0\r\n"; // repeated key: the first counts
    const IniFile ini = IniFile::fromBytes(text);
    EXPECT_EQ(ini.sectionNames(), QStringList({"CONNECTION"}));
    EXPECT_EQ(ini.getInt("CONNECTION", "COMM TYPE"), 1);
    // The leading tab and the blanks around '=' and after the value are trimmed.
    EXPECT_EQ(ini.getInt("CONNECTION", "RS232 PORT"), 7);
    EXPECT_EQ(ini.getString("CONNECTION", "IP ADDRESS"), "10.0.0.1");
    // Surrounding quotes are removed when the value is read as a string; getInt refuses the quoted
    // form, as IntegersAreStrict shows.
    EXPECT_EQ(ini.getString("CONNECTION", "PORT NUMBER"), "5000");
    // The file's key "XF-SIZE:" has no trailing blank, yet the lookup with one finds it; "FILE
    // TYPE:" is likewise found with four trailing blanks.
    EXPECT_EQ(ini.getInt("CONNECTION", "XF-SIZE: "), 2048);
    EXPECT_EQ(ini.getString("CONNECTION", "FILE TYPE:    "), "x");
    EXPECT_EQ(ini.getString("CONNECTION", "empty"), "");
    // An empty value is an empty string but not an integer.
    EXPECT_FALSE(ini.getInt("CONNECTION", "empty"));
    // Case matters.
    EXPECT_FALSE(ini.getInt("connection", "COMM TYPE"));
    EXPECT_FALSE(ini.getInt("CONNECTION", "comm type"));
}

TEST(IniFileRead, RepeatedSectionHeaderContinuesTheSection)
{
    const IniFile ini = IniFile::fromBytes("[A]\nx = 1\n[B]\ny = 2\n[A]\nz = 3\n");
    // A repeated header adds to the earlier section instead of creating a second one, so A keeps
    // its first position.
    EXPECT_EQ(ini.sectionNames(), QStringList({"A", "B"}));
    EXPECT_EQ(ini.keys("A"), QStringList({"x", "z"}));
}

TEST(IniFileRead, IntegersAreStrict)
{
    struct Case {
        const char* value;
        std::optional<int32_t> expected;
    };
    // Accepted forms are one optional sign, ASCII decimal digits (leading zeros allowed) and a
    // value inside int32. Overflow by one, hex, fractions, quotes, inner blanks, a lone sign and a
    // non-ASCII digit all give nullopt.
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"-5", -5},
        {"000123", 123},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"\"5\"", std::nullopt},
        {"1 2", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case is a one-line file under [S], so the value reaches the number parser only
        // after the reader's own trimming.
        const IniFile ini = IniFile::fromBytes(QByteArray("[S]\nk = ") + c.value + "\n");
        EXPECT_EQ(ini.getInt("S", "k"), c.expected) << c.value;
    }
}

// Real numbers read the same under a German locale (decimal comma): only the plain
// decimal form with a point counts, never the locale's form nor "nan" or "inf".
TEST(IniFileRead, RealNumbersAreStrictAndLocaleFree)
{
    kvox::test::GermanLocale german;
    struct Case {
        const char* value;
        std::optional<double> expected;
    };
    // A sign, a missing integer or fraction part and an exponent are accepted. Comma forms, names
    // of non-finite values, overflow to infinity (1e999), hex and incomplete forms are not.
    const Case cases[] = {
        {"0", 0.0},
        {"1450.125", 1450.125},
        {"-0.5", -0.5},
        {"+.25", 0.25},
        {"7.", 7.0},
        {"1e-07", 1e-7},
        {"2.5E+3", 2500.0},
        {"1,5", std::nullopt},
        {"1.000,5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"0x10", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1.5.2", std::nullopt},
        {"\"1.5\"", std::nullopt},
        {"1 5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const IniFile ini = IniFile::fromBytes(QByteArray("[S]\nk = ") + c.value + "\n");
        EXPECT_EQ(ini.getDouble("S", "k"), c.expected) << c.value;
    }
}

// Written with a decimal point under a German locale, the shortest text that reads back
// to the same value; not-a-number and infinities are refused.
TEST(IniFileWrite, RealNumbersWithADecimalPointWhateverTheLocale)
{
    kvox::test::GermanLocale german;
    IniFile ini;
    // The expected text is the shortest form that reads back exactly, so 3.0 is written as "3" and
    // 1e-7 as "1e-07" with a two-digit exponent.
    const double values[] = {1450.125, -0.1, 1e-7, 12345678.5, 3.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ini.putDouble("S", QStringLiteral("k%1").arg(i), values[i]));
    // Non-finite values are refused and add no key, as the expected bytes below confirm.
    EXPECT_FALSE(ini.putDouble("S", "nan", std::nan("")));
    EXPECT_FALSE(ini.putDouble("S", "inf", HUGE_VAL));
    EXPECT_EQ(ini.toBytes(), QByteArray("[S]\nk0 = 1450.125\nk1 = -0.1\nk2 = 1e-07\nk3 = 12345678.5\nk4 = 3\n"));
    const IniFile back = IniFile::fromBytes(ini.toBytes());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back.getDouble("S", QStringLiteral("k%1").arg(i)), values[i]);
}

TEST(IniFileRead, StringsQuotedUnquotedAndBroken)
{
    struct Case {
        const char* value;
        std::optional<QString> expected;
    };
    // Inside quotes, \x followed by two hex digits gives that character ("\x41" is 'A'), and any
    // other backslash sequence is kept as written. An unclosed quote, a closing quote escaped by a
    // backslash, or text after the closing quote makes the value missing rather than a partial
    // string.
    const Case cases[] = {
        {"plain text", QString("plain text")},
        {"\"quoted  \"", QString("quoted  ")},
        {"\"a\\x41\\x7f\"", QString("aA") + QChar(0x7F)},
        {"\"C:\\data\\file\"", QString("C:\\data\\file")}, // unknown escapes stay as written
        {"\"\\xZZ\"", QString("\\xZZ")},
        {"\"unterminated", std::nullopt},
        {"\"escaped end\\\"", std::nullopt},
        {"\"a\" tail", std::nullopt},
        {"\"\"", QString("")},
    };
    for (const Case& c : cases) {
        const IniFile ini = IniFile::fromBytes(QByteArray("[S]\nk = ") + c.value + "\n");
        EXPECT_EQ(ini.getString("S", "k"), c.expected) << c.value;
    }
    const IniFile ini = IniFile::fromBytes("[S]\nk = \"12345\"\n");
    // The third argument is a maximum length: the five-character value passes at 5 and counts as
    // missing at 4.
    EXPECT_EQ(ini.getString("S", "k", 5), "12345");
    EXPECT_FALSE(ini.getString("S", "k", 4));
}

// Malformed content never fails the read; what cannot be used counts as missing and
// the good lines around it still count.
TEST(IniFileRead, MalformedContentCountsAsMissing)
{
    QByteArray binary;
    // A varied byte pattern rather than text; the section names it produces are not predictable,
    // so those cases pass nullopt for sections.
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>((i * 37 + 11) & 0xFF));
    const QByteArray longLine = "long = " + QByteArray(100 * 1024, '7') + "\n";

    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QStringList> sections; ///< nullopt: not predictable
        bool goodKeyFound;                   ///< "[S]" "good = 1" present and read
    };
    // "good = 1" must be found only when a valid [S] header comes before it with no broken header
    // in between. Keys before any section, or after an unterminated or empty header, are dropped.
    // An oversized, invalid-UTF-8, overlong-encoded or NUL-containing line is dropped on its own,
    // and reading resumes on the next line.
    const Case cases[] = {
        {"empty", QByteArray(), QStringList{}, false},
        {"binary garbage", binary, std::nullopt, false},
        {"garbage around good lines", "%%%\n[S]\n====\n= 5\nno equals sign\ngood = 1\n" + binary.left(64), std::nullopt,
         true},
        {"keys before any section", "good = 1\nother = 2\n", QStringList{}, false},
        {"unterminated header", "[S\ngood = 1\n", QStringList{}, false},
        {"broken header hides its keys", "[S]\n[T\ngood = 1\n", QStringList{"S"}, false},
        {"empty header", "[]\ngood = 1\n", QStringList{}, false},
        {"100 KB line", "[S]\n" + longLine + "good = 1\n", QStringList{"S"}, true},
        {"invalid UTF-8 line", "[S]\nbad = \xC3\x28\xFF\ngood = 1\n", QStringList{"S"}, true},
        {"overlong UTF-8 key", "[S]\n\xC0\xAF = 1\ngood = 1\n", QStringList{"S"}, true},
        {"NUL bytes", QByteArray("[S]\nnul = 1\0 2\ngood = 1\n", 24), QStringList{"S"}, true},
        {"CR only line ends", "[S]\rgood = 1\r", QStringList{"S"}, true},
        {"no final line end", "[S]\ngood = 1", QStringList{"S"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IniFile ini = IniFile::fromBytes(c.text);
        if (c.sections) {
            EXPECT_EQ(ini.sectionNames(), *c.sections);
        }
        EXPECT_EQ(ini.getInt("S", "good").has_value(), c.goodKeyFound);
        // None of the bad lines may survive as a key in any case.
        EXPECT_FALSE(ini.hasKey("S", "long"));
        EXPECT_FALSE(ini.hasKey("S", "bad"));
        EXPECT_FALSE(ini.hasKey("S", "nul"));
    }
}

TEST(IniFileFiles, UnreadableFilesReadAsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tooLarge = dir.filePath("large.ini");
    // kMaxFileBytes filler bytes after the good lines push the file over the limit, so the whole
    // file must be refused; the good key is not read from its beginning.
    ASSERT_TRUE(writeAll(tooLarge, "[S]\ngood = 1\n" + QByteArray(IniFile::kMaxFileBytes, ';')));

    // A missing file, a directory, an oversized file and an empty path.
    const QString paths[] = {dir.filePath("missing.ini"), dir.path(), tooLarge, QString()};
    for (const QString& path : paths) {
        IniFile ini;
        ini.putInt("S", "good", 5);
        QString error;
        EXPECT_FALSE(ini.readFromFile(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        // A failed read discards what the object held before, so the earlier "good = 5" is gone.
        EXPECT_TRUE(ini.isEmpty());
        EXPECT_FALSE(ini.getInt("S", "good"));
    }
}

TEST(IniFileFiles, FailedWriteIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    IniFile ini;
    ini.putInt("S", "k", 1);

    const QString intoMissingDir = dir.filePath("no/such/dir/file.ini");
    QString error;
    EXPECT_FALSE(ini.writeToFile(intoMissingDir, &error));
    EXPECT_FALSE(error.isEmpty());
    // No file is created when the parent folder is missing.
    EXPECT_FALSE(QFile::exists(intoMissingDir));

    const QString folder = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    error.clear();
    EXPECT_FALSE(ini.writeToFile(folder, &error));
    EXPECT_FALSE(error.isEmpty());
    // The directory at the target path is left in place, not replaced.
    EXPECT_TRUE(QFileInfo(folder).isDir());

    EXPECT_FALSE(ini.writeToFile(QString(), &error));
}

TEST(IniFileFiles, WriteReplacesExistingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("x.ini");
    ASSERT_TRUE(writeAll(path, QByteArray(5000, 'x')));
    IniFile ini;
    ini.putInt("S", "k", 1);
    ASSERT_TRUE(ini.writeToFile(path));
    // Exact equality shows that none of the old 5000 bytes remain after the new, shorter content.
    EXPECT_EQ(readAll(path), ini.toBytes());
}

// A file just below the size limit made of many short keys and sections is read whole;
// lookups still find the first and the last of them and the trimmed form of a key.
TEST(IniFileFiles, LargestFileIsReadWhole)
{
    QByteArray text = "[S]\n";
    int keys = 0;
    // Half the limit is filled with short keys in [S], then with headers until within 64 bytes of
    // the limit, leaving room for the closing lines.
    while (text.size() < IniFile::kMaxFileBytes / 2)
        text += "k" + QByteArray::number(keys++) + "=1\n";
    int sections = 0;
    while (text.size() < IniFile::kMaxFileBytes - 64)
        text += "[T" + QByteArray::number(sections++) + "]\n";
    // Repeating [S] continues that section, and "last" with two trailing blanks must be found both
    // as "last" and as "last   ".
    text += "[S]\nlast  = 7\n";
    ASSERT_LE(text.size(), IniFile::kMaxFileBytes);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("big.ini");
    ASSERT_TRUE(writeAll(path, text));
    IniFile ini;
    ASSERT_TRUE(ini.readFromFile(path));
    // The repeated [S] adds no section, so the count is the T sections plus one.
    EXPECT_EQ(ini.sectionNames().size(), 1 + sections);
    EXPECT_EQ(ini.keys("S").size(), keys + 1);
    EXPECT_EQ(ini.getInt("S", "k0"), 1);
    EXPECT_EQ(ini.getInt("S", "k" + QString::number(keys - 1)), 1);
    EXPECT_EQ(ini.getInt("S", "last"), 7);
    EXPECT_EQ(ini.getInt("S", "last   "), 7);
    EXPECT_FALSE(ini.getInt("S", "missing"));
    EXPECT_TRUE(ini.hasSection("T" + QString::number(sections - 1)));
}
