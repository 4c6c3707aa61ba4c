/*
 * Holds INI content as an ordered vector of sections, each with an ordered vector of entries, plus
 * hash indexes from names to vector positions. parse reads bytes line by line into that structure
 * and skips whatever it cannot use; readFromFile checks and reads a file before handing its bytes
 * to parse. toBytes writes sections and entries back in stored order, and writeToFile passes those
 * bytes to replaceFileContent. The typed put methods format a value and go through putRaw, which
 * validates the names and then adds or replaces. The get methods find the entry by exact or
 * trimmed key and then check the form of its text.
 */
#include "files/IniFile.h"

#include "files/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <cmath>

namespace kvox::files {

namespace {

// Only space and tab count as blanks here, not other whitespace.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool hasControlCharacter(const QString& text)
{
    for (QChar c : text) {
        // Counts C0 controls and DEL only; characters above 0x7F pass.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

/// Decodes one line; nullopt when it is not valid UTF-8.
std::optional<QString> decodeLine(QByteArrayView line)
{
    // A new stateless decoder is used for each line, so a broken sequence cannot carry into the
    // next line; hasError marks invalid UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(line);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // -1 marks a non-hex character; callers test for it before using the value.
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------
// Reading

void IniFile::parse(const QByteArray& bytes)
{
    // Earlier content is dropped first, so parse replaces rather than merges.
    clear();
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);

    Section* current = nullptr; // stays valid: no section is added while it is used
    while (!rest.isEmpty()) {
        // LF, CR LF and a lone CR all end a line; the empty lines between count for nothing.
        qsizetype end = 0;
        // Stops at the first CR or LF. For CR LF the CR ends the line, and the LF then gives an
        // empty line that the blank check below skips.
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r')
            ++end;
        const QByteArrayView line = rest.first(end);
        // With no line end after the last line, rest becomes empty and the loop ends.
        rest = end < rest.size() ? rest.sliced(end + 1) : QByteArrayView();

        // The limit counts bytes before decoding, not characters.
        if (line.size() > kMaxLineBytes || line.contains('\0'))
            continue;
        const std::optional<QString> decoded = decodeLine(line);
        if (!decoded)
            continue;

        const QString& text = *decoded;
        qsizetype start = 0;
        while (start < text.size() && isBlank(text[start]))
            ++start;
        // Blank lines are skipped, and so are lines whose first non-blank character is ';' or '#'.
        if (start == text.size() || text[start] == u';' || text[start] == u'#')
            continue;

        if (text[start] == u'[') {
            const qsizetype close = text.indexOf(u']', start + 1);
            // The name is trimmed and ends at the first ']': "[ A ] x" opens section "A".
            const QString name = close < 0 ? QString() : text.mid(start + 1, close - start - 1).trimmed();
            if (name.isEmpty() || hasControlCharacter(name)) {
                current = nullptr; // garbage header: its key lines have no home
                continue;
            }
            // findSection points into m_sections, and addSection may reallocate it, which is why
            // current is set from its return value. A repeated header reuses the section already
            // there.
            current = findSection(name);
            if (!current)
                current = &addSection(name);
            continue;
        }

        // The split is at the first '=', so "A = b=c" gives key "A" and value "b=c".
        const qsizetype equals = text.indexOf(u'=', start);
        if (equals < 0 || !current)
            continue;
        QString key = text.mid(start, equals - start);
        // Only one trailing blank is removed: "FILE TYPE:     = x" gives the key "FILE TYPE:    "
        // with four blanks, the key putString was given.
        if (key.endsWith(u' '))
            key.chop(1); // the blank the writer puts before "="
        if (key.trimmed().isEmpty() || hasControlCharacter(key))
            continue;
        if (current->keyIndex.contains(key))
            continue; // first occurrence counts
        // The value is trimmed of surrounding whitespace; quotes are kept for getString to undo.
        current->add(key, text.mid(equals + 1).trimmed());
    }
}

IniFile IniFile::fromBytes(const QByteArray& bytes)
{
    IniFile ini;
    ini.parse(bytes);
    return ini;
}

bool IniFile::readFromFile(const QString& path, QString* error)
{
    clear();
    // error is written only when the caller passed a pointer; the object was cleared above, so
    // after a failure it stays empty.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };

    const QFileInfo info(path);
    // An empty path fails here rather than reaching QFileInfo checks.
    if (path.isEmpty() || !info.exists())
        return fail(QStringLiteral("file does not exist: %1").arg(path));
    if (!info.isFile())
        return fail(QStringLiteral("not a regular file: %1").arg(path));
    if (info.size() > kMaxFileBytes)
        return fail(QStringLiteral("file larger than %1 bytes: %2").arg(kMaxFileBytes).arg(path));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // Read one byte more than allowed so that a file that grew meanwhile is noticed.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // With the 1 MiB limit, reading kMaxFileBytes + 1 bytes shows that the file grew after the
    // size check.
    if (bytes.size() > kMaxFileBytes)
        return fail(QStringLiteral("file larger than %1 bytes: %2").arg(kMaxFileBytes).arg(path));

    parse(bytes);
    if (error)
        error->clear();
    return true;
}

// ---------------------------------------------------------------------------------
// Writing

QByteArray IniFile::toBytes() const
{
    QString text;
    // A section with no entries still writes its header; no blank lines are written between
    // sections.
    for (const Section& section : m_sections) {
        text += u'[';
        text += section.name;
        text += QLatin1String("]\n");
        for (const Entry& entry : section.entries) {
            text += entry.key;
            text += QLatin1String(" = ");
            text += entry.value;
            text += u'\n';
        }
    }
    return text.toUtf8();
}

bool IniFile::writeToFile(const QString& path, QString* error) const
{
    return replaceFileContent(path, toBytes(), error);
}

// ---------------------------------------------------------------------------------
// Put and get

bool IniFile::isValidSectionName(const QString& name)
{
    // Names with surrounding whitespace are refused because parse trims names and would not find
    // them again; ']' is refused because parse ends a name there.
    return !name.isEmpty() && !hasControlCharacter(name) && !name.contains(u']') && name.trimmed() == name;
}

bool IniFile::isValidKey(const QString& key)
{
    // '=' is refused because parse splits at the first one. A key that is empty after trimming is
    // refused too, which also keeps key.front() below from running on an empty key.
    if (key.trimmed().isEmpty() || hasControlCharacter(key) || key.contains(u'='))
        return false;
    const QChar first = key.front();
    // A leading '[' would read back as a header, ';' or '#' as a comment, and a leading blank
    // would be skipped by parse.
    return !isBlank(first) && first != u'[' && first != u';' && first != u'#';
}

QString IniFile::quoteString(const QString& value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += u'"';
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'"':
            out += u"\\\"";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, u'0').toUpper();
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

std::optional<QString> IniFile::unquoteString(const QString& quoted)
{
    if (!quoted.startsWith(u'"'))
        return std::nullopt;
    QString out;
    for (qsizetype i = 1; i < quoted.size(); ++i) {
        const QChar c = quoted[i];
        // The first unescaped quote must be the last character: "ab"c gives nullopt.
        if (c == u'"')
            return i == quoted.size() - 1 ? std::optional<QString>(out) : std::nullopt;
        // A backslash at the very end is copied as it is; the loop then ends without a closing
        // quote, so the result is nullopt.
        if (c != u'\\' || i + 1 == quoted.size()) {
            out += c;
            continue;
        }
        const QChar next = quoted[++i];
        switch (next.unicode()) {
        case u'\\':
            out += u'\\';
            break;
        case u'"':
            out += u'"';
            break;
        case u'n':
            out += u'\n';
            break;
        case u'r':
            out += u'\r';
            break;
        case u't':
            out += u'\t';
            break;
        case u'x':
            // The check i + 2 < size needs both hex digits and at least one character after them.
            // "\x4" falls through and is kept as text.
            if (i + 2 < quoted.size() && hexDigit(quoted[i + 1]) >= 0 && hexDigit(quoted[i + 2]) >= 0) {
                // Two hex digits give 0 to 255: \x1F becomes U+001F.
                out += QChar(static_cast<char16_t>(hexDigit(quoted[i + 1]) * 16 + hexDigit(quoted[i + 2])));
                i += 2;
                break;
            }
            [[fallthrough]];
        default:
            // Not one of ours: keep the text as it stands (a hand-written path "C:\data").
            out += u'\\';
            out += next;
        }
    }
    return std::nullopt; // no closing quote
}

IniFile::Section* IniFile::findSection(const QString& name)
{
    const auto it = m_sectionIndex.constFind(name);
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[*it];
}

IniFile::Section& IniFile::addSection(const QString& name)
{
    // The current size is the position the new section gets from push_back.
    m_sectionIndex.insert(name, m_sections.size());
    m_sections.push_back(Section{name, {}, {}, {}});
    return m_sections.back();
}

void IniFile::clear()
{
    m_sections.clear();
    m_sectionIndex.clear();
}

const IniFile::Section* IniFile::findSection(const QString& name) const
{
    // Reuses the non-const lookup, which changes nothing.
    return const_cast<IniFile*>(this)->findSection(name);
}

const IniFile::Entry* IniFile::findEntry(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    // An exact match comes first; only without one is the trimmed key used, so "XF-SIZE: " finds a
    // stored "XF-SIZE:".
    if (const auto it = s->keyIndex.constFind(key); it != s->keyIndex.constEnd())
        return &s->entries[*it];
    const auto it = s->trimmedIndex.constFind(key.trimmed());
    return it == s->trimmedIndex.constEnd() ? nullptr : &s->entries[*it];
}

void IniFile::Section::add(const QString& key, const QString& value)
{
    // Callers check keyIndex before calling add, so each exact key is added once; trimmedIndex
    // keeps the first entry for each trimmed form.
    keyIndex.insert(key, entries.size());
    const QString trimmed = key.trimmed();
    if (!trimmedIndex.contains(trimmed))
        trimmedIndex.insert(trimmed, entries.size());
    entries.push_back(Entry{key, value});
}

bool IniFile::putRaw(const QString& section, const QString& key, const QString& value)
{
    // Invalid names return false before any section is created.
    if (!isValidSectionName(section) || !isValidKey(key))
        return false;
    Section* s = findSection(section);
    if (!s)
        s = &addSection(section);
    // An existing key keeps its position; only its value is replaced.
    if (const auto it = s->keyIndex.constFind(key); it != s->keyIndex.constEnd()) {
        s->entries[*it].value = value;
        return true;
    }
    s->add(key, value);
    return true;
}

bool IniFile::putInt(const QString& section, const QString& key, int64_t value)
{
    return putRaw(section, key, QString::number(value));
}

bool IniFile::putString(const QString& section, const QString& key, const QString& value)
{
    return putRaw(section, key, quoteString(value));
}

bool IniFile::putDouble(const QString& section, const QString& key, double value)
{
    // NaN and infinities are refused, since getDouble could not read them back.
    if (!std::isfinite(value))
        return false;
    // QString::number never uses a locale: always a decimal point.
    return putRaw(section, key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

std::optional<QString> IniFile::getRaw(const QString& section, const QString& key) const
{
    const Entry* e = findEntry(section, key);
    return e ? std::optional<QString>(e->value) : std::nullopt;
}

std::optional<int32_t> IniFile::getInt(const QString& section, const QString& key) const
{
    const Entry* e = findEntry(section, key);
    if (!e)
        return std::nullopt;
    const QString& text = e->value;
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // "" and a lone "+" or "-" give nullopt.
    if (i == text.size())
        return std::nullopt;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Any non-digit, blanks included, makes the value unusable.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // The cap is INT32_MAX + 1 so that "-2147483648" still fits, and a long string of digits
        // cannot overflow int64.
        if (magnitude > int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // "2147483648" passes the cap above but is rejected here; "-2147483648" is accepted.
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<double> IniFile::getDouble(const QString& section, const QString& key) const
{
    const Entry* e = findEntry(section, key);
    if (!e)
        return std::nullopt;
    const QString& text = e->value;
    const auto isDigit = [&text](qsizetype at) { return at < text.size() && text[at] >= u'0' && text[at] <= u'9'; };
    // The form is checked here; QString::toDouble (locale-free) would also take blanks,
    // "nan" and "inf".
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Digits are counted on both sides of the point, so "5." and ".5" are accepted and "." alone
    // is not.
    qsizetype digits = 0;
    for (; isDigit(i); ++i)
        ++digits;
    if (i < text.size() && text[i] == u'.')
        for (++i; isDigit(i); ++i)
            ++digits;
    if (digits == 0)
        return std::nullopt;
    // An exponent needs digits: "1e" and "1e+" give nullopt.
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            ++i;
    }
    // Anything left over, such as "1,5", makes the value unusable.
    if (i != text.size())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // "1e999" passes the form check but overflows, so the isfinite check or ok rejects it.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QString> IniFile::getString(const QString& section, const QString& key, qsizetype maxLength) const
{
    const Entry* e = findEntry(section, key);
    if (!e)
        return std::nullopt;
    std::optional<QString> value =
        e->value.startsWith(u'"') ? unquoteString(e->value) : std::optional<QString>(e->value);
    // The limit applies to the decoded length, after escapes are resolved.
    if (value && maxLength >= 0 && value->size() > maxLength)
        return std::nullopt;
    return value;
}

bool IniFile::hasSection(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    return findEntry(section, key) != nullptr;
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    // Names come out in the order the sections were first put or read.
    for (const Section& s : m_sections)
        names << s.name;
    return names;
}

QStringList IniFile::keys(const QString& section) const
{
    QStringList list;
    if (const Section* s = findSection(section)) {
        for (const Entry& e : s->entries)
            list << e.key;
    }
    return list;
}

} // namespace kvox::files
