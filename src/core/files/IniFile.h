#pragma once
// A small INI object: named sections holding "key = value" lines, both kept in the
// order in which they were first put or read. It writes the layout of the program's
// settings, parameter and hardware information files exactly and reads it tolerantly.
//
// Written layout (UTF-8, LF line ends, no blank lines, nothing else):
//     [SECTION]
//     key = value
// - The key is written exactly as given, blanks, colons and dots included, so a key
//   with trailing blanks such as "FILE TYPE:    " gives the line "FILE TYPE:     = ...".
// - Integers are written in decimal ("-5", "65535").
// - Real numbers are written with a decimal point, never a comma, whatever the locale:
//   the shortest text that reads back to the same double ("1450.125", "-0.5", "1e-07").
// - Strings are written in double quotes with escapes: \\ \" \n \r \t and \xHH for the
//   other control characters; other characters (non-ASCII too) are written as UTF-8.
//
// Reading never fails on content; whatever cannot be used counts as missing:
// - A UTF-8 byte-order mark at the start is skipped; lines end at LF, CR LF or CR.
// - Lines longer than kMaxLineBytes, lines with NUL bytes and lines that are not
//   valid UTF-8 are skipped. So are empty lines, comments (";" or "#" first), lines
//   without "=" and key lines outside any section.
// - Leading blanks and tabs of a line are skipped. "[name]" opens a section (blanks
//   around the name ignored, text after "]" ignored); a header without "]" or with an
//   empty name is garbage and the key lines after it are skipped up to the next good
//   header. A repeated header continues the earlier section.
// - A key line splits at its first "=". The key is the text before it less the one
//   blank the writer puts before "="; the value is the text after it, trimmed.
//   A repeated key in one section: the first one counts.
// - Lookups are case-sensitive. A key is found by exact match or, failing that, by a
//   match with both keys trimmed of blanks ("XF-SIZE:=5" is found as "XF-SIZE: ").
// - A file larger than kMaxFileBytes, a directory or a file that cannot be opened or
//   read is "not read": the object is then empty and every key counts as missing.
//
// Getters: `getInt` accepts an optional sign and decimal digits within the signed
// 32-bit range, nothing else; `getDouble` an optional sign, digits with at most one
// decimal point (digits on at least one side) and an optional exponent ("e" or "E",
// optional sign, digits), giving a finite value, nothing else ("1,5", "nan", "inf",
// "0x10" and "1e999" are unusable); `getString` takes a quoted value with its escapes (an
// unterminated quote is unusable) or an unquoted value as it stands. Both give
// std::nullopt for anything missing or unusable.
//
// Writing goes through `replaceFileContent` (SafeFile.h): a temporary file beside the old
// one, renamed over it once written and flushed, so the old file stays intact unless the
// new one was written completely; a path that is not a regular file, or another user's
// link in a shared folder, is refused. The folder is not created.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvox::files {

class IniFile {
public:
    static constexpr qsizetype kMaxLineBytes = 4096;
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    /// Replaces the content with the sections and keys of `bytes`.
    void parse(const QByteArray& bytes);
    static IniFile fromBytes(const QByteArray& bytes);
    /// The content in the written layout.
    QByteArray toBytes() const;

    /// Reads `path` into the object. False (object empty, `error` set) when the file
    /// is missing, not a regular file, too large or cannot be read.
    bool readFromFile(const QString& path, QString* error = nullptr);
    /// Writes the object to `path`, replacing an existing file. False with `error`
    /// when the file could not be written completely or the path may not be written
    /// (see SafeFile.h); an old file is then unchanged.
    bool writeToFile(const QString& path, QString* error = nullptr) const;

    /// Put a value; the section is added at the end when new, the key at the end of
    /// its section when new, otherwise its value is replaced in place. False (nothing
    /// changed) for a name that `isValidSectionName` or `isValidKey` rejects.
    bool putInt(const QString& section, const QString& key, int64_t value);
    bool putString(const QString& section, const QString& key, const QString& value);
    /// A finite number; not-a-number and infinities are refused like invalid names.
    bool putDouble(const QString& section, const QString& key, double value);

    std::optional<int32_t> getInt(const QString& section, const QString& key) const;
    std::optional<double> getDouble(const QString& section, const QString& key) const;
    /// `maxLength` >= 0: a longer string counts as unusable.
    std::optional<QString> getString(const QString& section, const QString& key, qsizetype maxLength = -1) const;
    /// The stored value text, quotes and escapes as in the file.
    std::optional<QString> getRaw(const QString& section, const QString& key) const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QStringList sectionNames() const;
    QStringList keys(const QString& section) const;
    bool isEmpty() const { return m_sections.empty(); }
    void clear();

    /// Non-empty, no control characters, no "]", no blanks at either end.
    static bool isValidSectionName(const QString& name);
    /// Non-empty, no control characters, no "=", does not start with a blank, "[",
    /// ";" or "#". Trailing blanks are allowed and kept.
    static bool isValidKey(const QString& key);
    /// The quoted, escaped form of a string value.
    static QString quoteString(const QString& value);
    /// Inverse of `quoteString` for a value that starts with a quote; nullopt when the
    /// closing quote is missing or followed by more text.
    static std::optional<QString> unquoteString(const QString& quoted);

private:
    struct Entry {
        QString key;
        QString value; ///< as in the file: digits, or a quoted string
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
        QHash<QString, std::size_t> keyIndex;     ///< exact key -> entry
        QHash<QString, std::size_t> trimmedIndex; ///< trimmed key -> first such entry

        void add(const QString& key, const QString& value);
    };

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    Section& addSection(const QString& name);
    const Entry* findEntry(const QString& section, const QString& key) const;
    bool putRaw(const QString& section, const QString& key, const QString& value);

    std::vector<Section> m_sections;
    QHash<QString, std::size_t> m_sectionIndex; ///< name -> section
};

} // namespace kvox::files
