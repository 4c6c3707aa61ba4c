/*
 * Keeps one sensor's samples in segment files of fixed 60-byte records, and the acknowledged seq
 * in a file "acked". Each segment is named by its first seq and holds consecutive numbers only.
 * open rebuilds the segment list from the folder, write appends each run of consecutive numbers
 * with one positioned write, and next hands records out in seq order from a recent in-memory copy
 * or from the file. acknowledge and dropOldest delete whole leading segments. Records up to
 * m_acked are done, those from m_nextSeq on are not yet handed out, and m_lastSeq is the newest
 * written; sync and close push data and "acked" to the disk.
 */
#include "agent/Spool.h"

#include "files/SafeFile.h"
#include "util/ByteOrder.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kvox::agent {

namespace {

using Bytes = std::array<uint8_t, Spool::kRecordSize>;

// Low 32 bits first, then the high ones: with v = 0x0000000200000001, the first four bytes hold 1
// and the next four hold 2.
void putU64(uint8_t* p, uint64_t v)
{
    util::putU32(p, static_cast<uint32_t>(v & 0xFFFFFFFFu));
    util::putU32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t getU64(const uint8_t* p)
{
    return static_cast<uint64_t>(util::getU32(p)) | (static_cast<uint64_t>(util::getU32(p + 4)) << 32);
}

// Offsets are seq at 0, time at 8, the 40-byte values at 16 and valueUm at 56, 60 bytes in all.
// The time goes through uint64_t and back unchanged, negative values included.
Bytes pack(const Spool::Record& r)
{
    Bytes b{};
    putU64(b.data(), r.seq);
    putU64(b.data() + 8, static_cast<uint64_t>(r.timeMs));
    r.values.pack(b.data() + 16);
    util::putI32(b.data() + 56, r.valueUm);
    return b;
}

Spool::Record unpack(const uint8_t* b)
{
    Spool::Record r;
    r.seq = getU64(b);
    r.timeMs = static_cast<int64_t>(getU64(b + 8));
    r.values = measure::MeasurementValues::unpack(b + 16);
    r.valueUm = util::getI32(b + 56);
    return r;
}

// open takes a segment's first seq from its content, not its file name. Gives nullopt when the
// file cannot be opened or is shorter than one record.
std::optional<uint64_t> firstSeqOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    Bytes b{};
    if (f.read(reinterpret_cast<char*>(b.data()), Spool::kRecordSize) != Spool::kRecordSize)
        return std::nullopt;
    return getU64(b.data());
}

} // namespace

Spool::Spool(const QString& dir, int64_t maxBytes, int64_t segmentBytes)
    : m_dir(dir)
    , m_maxBytes(maxBytes)
    , m_segmentBytes(std::max<int64_t>(segmentBytes, kRecordSize))
{
}

Spool::~Spool()
{
    close();
}

bool Spool::open(QString& error)
{
    QDir dir(m_dir);
    if (!dir.mkpath(QStringLiteral("."))) {
        error = QStringLiteral("cannot create the spool folder %1").arg(m_dir);
        return false;
    }
    {
        // Without the file or a number in it, m_acked stays 0. m_ackedWritten matches it, so
        // writeAcked writes only after a change.
        QFile acked(dir.filePath(QStringLiteral("acked")));
        if (acked.open(QIODevice::ReadOnly))
            m_acked = acked.readAll().trimmed().toULongLong();
        m_ackedWritten = m_acked;
    }
    // Names are 20-digit zero-padded numbers, so name order is seq order and m_segments ends up
    // oldest first.
    for (const QString& name : dir.entryList({QStringLiteral("*.seg")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        QFile f(path);
        int64_t size = f.size();
        if (size % kRecordSize != 0) {
            // A record cut short by a crash: cut it off.
            size -= size % kRecordSize;
            if (!f.resize(size)) {
                error = QStringLiteral("cannot repair %1: %2").arg(path, f.errorString());
                return false;
            }
        }
        const auto first = firstSeqOf(path);
        if (size == 0 || !first) {
            QFile::remove(path);
            continue;
        }
        Segment s{path, *first, size / kRecordSize};
        // Example: first seq 17 and 3 records give lastSeq 19; with acked at 19 the whole segment
        // was delivered, and it goes.
        if (s.lastSeq() <= m_acked) {
            QFile::remove(path);
            continue;
        }
        m_segments.push_back(s);
    }
    // With no segments left, the numbering goes on from the acknowledged seq.
    m_lastSeq = m_segments.empty() ? m_acked : m_segments.back().lastSeq();
    if (!m_segments.empty()) {
        QFile last(m_segments.back().path);
        Bytes b{};
        // The newest record's time comes from the last record of the last segment; it stays 0 when
        // that cannot be read.
        if (last.open(QIODevice::ReadOnly) && last.seek((m_segments.back().records - 1) * kRecordSize) &&
            last.read(reinterpret_cast<char*>(b.data()), kRecordSize) == kRecordSize)
            m_lastTimeMs = unpack(b.data()).timeMs;
    }
    // Handing out resumes at the first unacknowledged seq, or at the oldest segment's start when
    // that lies beyond it. Acked 19 with a front segment from 17 gives 20; acked 19 with a front
    // segment from 25 gives 25. open opens no writer, so the first write after it starts a new
    // segment.
    m_nextSeq = m_segments.empty() ? m_lastSeq + 1 : std::max(m_acked + 1, m_segments.front().firstSeq);
    return true;
}

Spool::Segment Spool::segmentFor(uint64_t firstSeq) const
{
    // Decimal, zero-padded to 20 digits so that file names sort by number; the segment starts with
    // no records.
    return {QDir(m_dir).filePath(QStringLiteral("%1.seg").arg(firstSeq, 20, 10, QLatin1Char('0'))), firstSeq, 0};
}

bool Spool::startSegment(uint64_t firstSeq)
{
    const Segment s = segmentFor(firstSeq);
    auto f = std::make_unique<QFile>(s.path);
    // Truncate empties an earlier file of the same name. On failure no segment is added and
    // m_writer stays empty, so the next write tries again.
    if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_error = f->errorString();
        return false;
    }
    m_writer = std::move(f);
    m_segments.push_back(s);
    return true;
}

bool Spool::append(const Record& record)
{
    return write(std::span<const Record>(&record, 1)) == 1;
}

std::size_t Spool::write(std::span<const Record> records)
{
    std::size_t done = 0;
    while (done < records.size()) {
        const Record& first = records[done];
        // Example: segment 17 was started but record 17 failed to write. When record 18 comes, the
        // empty file is renamed to 18's name rather than left under a number it does not hold.
        if (m_writer && m_segments.back().records == 0 && m_segments.back().firstSeq != first.seq) {
            // A segment begun for a sample that could not be written: named for this one instead.
            const Segment renamed = segmentFor(first.seq);
            const QByteArray from = QFile::encodeName(m_segments.back().path);
            if (::rename(from.constData(), QFile::encodeName(renamed.path).constData()) != 0) {
                m_error =
                    QStringLiteral("cannot rename %1: %2").arg(m_segments.back().path, files::systemErrorText(errno));
                return done;
            }
            m_segments.back() = renamed; // the open file goes on under its new name
        }
        // A segment holds consecutive numbers only (its records are found by their number): a
        // sample missing before this one (not written) starts a new segment.
        if (!m_writer || m_segments.empty() || m_segments.back().records * kRecordSize >= m_segmentBytes ||
            (m_segments.back().records > 0 && m_segments.back().lastSeq() + 1 != first.seq)) {
            if (m_writer)
                m_writer->close();
            m_writer.reset();
            if (!startSegment(first.seq))
                return done;
        }
        // The run that goes with one write: consecutive numbers, as many as the segment takes.
        const int64_t room = std::max<int64_t>(
            1, (m_segmentBytes - m_segments.back().records * kRecordSize + kRecordSize - 1) / kRecordSize);
        std::size_t n = 1;
        // The run ends at the last record, at the room left, or where a number breaks the
        // sequence.
        while (done + n < records.size() && static_cast<int64_t>(n) < room &&
               records[done + n].seq == records[done + n - 1].seq + 1)
            ++n;
        m_packed.resize(static_cast<qsizetype>(n) * kRecordSize);
        for (std::size_t i = 0; i < n; ++i) {
            const Bytes b = pack(records[done + i]);
            std::copy(b.begin(), b.end(), m_packed.data() + static_cast<qsizetype>(i) * kRecordSize);
        }
        // The offset comes from the record count, so each write lands right after the last whole
        // record.
        const qint64 end = m_segments.back().records * kRecordSize;
        QString why;
        if (!files::writeAllBytesAt(m_writer->handle(), m_packed, end, &why)) {
            m_error = why;
            // Whole records only: cut off what part of the run was written.
            if (::ftruncate(m_writer->handle(), static_cast<off_t>(end)) != 0)
                m_error += QStringLiteral("; cannot cut the record short: ") + files::systemErrorText(errno);
            // None of this run counts as written; done stays at the records before it.
            return done;
        }
        m_segments.back().records += static_cast<int64_t>(n);
        m_lastTimeMs = records[done + n - 1].timeMs;
        m_lastSeq = records[done + n - 1].seq;
        m_unsynced = true;
        // Only the memory copy is bounded: its oldest entries leave it at 8192, and next then
        // reads them from the file.
        for (std::size_t i = 0; i < n; ++i) {
            if (m_recent.size() >= kRecentRecords)
                m_recent.pop_front(); // on the disk all the same: read from there
            m_recent.push_back(records[done + i]);
        }
        done += n;
        // While over maxBytes, the oldest segments go, but never the last one, which is the one
        // being written.
        while (bytes() > m_maxBytes && m_segments.size() > 1)
            dropOldest();
    }
    return done;
}

// Example: a segment 17..19 with m_nextSeq 18 has 18 and 19 not yet handed out, so 2 count as
// dropped; with m_nextSeq 25, none do.
void Spool::dropOldest()
{
    const Segment s = m_segments.front();
    // Samples handed out already are with the publisher; the others are lost.
    if (s.lastSeq() >= m_nextSeq)
        m_dropped += s.lastSeq() - std::max(m_nextSeq, s.firstSeq) + 1;
    if (m_readerPath == s.path) {
        m_reader.reset();
        m_readerPath.clear();
    }
    QFile::remove(s.path);
    m_segments.pop_front();
    // What was dropped counts as gone: acknowledged, so that it is not counted again.
    m_acked = std::max(m_acked, s.lastSeq());
    // next then goes on after the dropped segment.
    m_nextSeq = std::max(m_nextSeq, s.lastSeq() + 1);
}

std::optional<Spool::Record> Spool::next()
{
    // Finds the segment holding m_nextSeq. Segments wholly before it are skipped, and a gap
    // between segments moves m_nextSeq to the next segment's first seq.
    for (const Segment& s : m_segments) {
        if (m_nextSeq > s.lastSeq())
            continue;
        if (m_nextSeq < s.firstSeq)
            m_nextSeq = s.firstSeq;
        // Written lately: the copy kept in memory spares reading it back.
        while (!m_recent.empty() && m_recent.front().seq < m_nextSeq)
            m_recent.pop_front();
        if (!m_recent.empty() && m_recent.front().seq == m_nextSeq) {
            ++m_nextSeq;
            Record r = m_recent.front();
            m_recent.pop_front();
            return r;
        }
        // The reader stays open on one segment across calls and is replaced when the next record
        // lies in another.
        if (m_readerPath != s.path) {
            m_reader = std::make_unique<QFile>(s.path);
            if (!m_reader->open(QIODevice::ReadOnly)) {
                m_error = m_reader->errorString();
                m_reader.reset();
                m_readerPath.clear();
                return std::nullopt;
            }
            m_readerPath = s.path;
        }
        Bytes b{};
        // Records are found by number: firstSeq 17 and m_nextSeq 20 give offset 3 × 60 = 180. A
        // failed read returns nothing without moving m_nextSeq, so the next call tries the same
        // record.
        if (!m_reader->seek(static_cast<qint64>(m_nextSeq - s.firstSeq) * kRecordSize) ||
            m_reader->read(reinterpret_cast<char*>(b.data()), kRecordSize) != kRecordSize)
            return std::nullopt;
        ++m_nextSeq;
        return unpack(b.data());
    }
    return std::nullopt;
}

uint64_t Spool::pending() const
{
    uint64_t n = 0;
    // Each segment counts from its first unacknowledged number: a segment 17..19 with acked at 17
    // holds 2 pending.
    for (const Segment& s : m_segments)
        if (s.records > 0 && s.lastSeq() > m_acked)
            n += s.lastSeq() - std::max(m_acked + 1, s.firstSeq) + 1;
    return n;
}

uint64_t Spool::unsent() const
{
    // Counted by number from m_nextSeq to m_lastSeq; zero once everything was handed out.
    return m_lastSeq >= m_nextSeq ? m_lastSeq - m_nextSeq + 1 : 0;
}

int64_t Spool::bytes() const
{
    int64_t n = 0;
    // From the record counts, not the file sizes.
    for (const Segment& s : m_segments)
        n += s.records * kRecordSize;
    return n;
}

void Spool::acknowledge(uint64_t seq)
{
    // A lower seq never lowers m_acked. The new value reaches the disk only at the next sync or
    // close.
    m_acked = std::max(m_acked, seq);
    // Segments wholly delivered go, except the one being written.
    while (m_segments.size() > 1 && m_segments.front().lastSeq() <= m_acked) {
        if (m_readerPath == m_segments.front().path) {
            m_reader.reset();
            m_readerPath.clear();
        }
        QFile::remove(m_segments.front().path);
        m_segments.pop_front();
    }
}

void Spool::writeAcked()
{
    // Nothing to write when the file already holds this value.
    if (m_acked == m_ackedWritten)
        return;
    // Written in place, one line of fixed width at the start of the file that stays open:
    // one write within one sector, so a power cut leaves the old number or the new one.
    if (m_ackedFd < 0) {
        const QByteArray path = QFile::encodeName(QDir(m_dir).filePath(QStringLiteral("acked")));
        // Opened once and kept; if it cannot be opened, the next call tries again.
        m_ackedFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_ackedFd < 0)
            return;
    }
    char line[32];
    // 20 digits and a newline, always 21 bytes, so a smaller number never leaves digits of a
    // longer one behind.
    const int n = std::snprintf(line, sizeof line, "%020llu\n", static_cast<unsigned long long>(m_acked));
    // m_ackedWritten moves only when both the write and fdatasync succeed, so a failure is retried
    // at the next sync.
    if (files::writeAllBytesAt(m_ackedFd, QByteArrayView(line, n), 0, nullptr) && ::fdatasync(m_ackedFd) == 0)
        m_ackedWritten = m_acked;
}

void Spool::sync(double nowSeconds)
{
    // Example: a sync at 10.0 makes calls up to 10.999 return here. The first call, with
    // m_lastSync at -1, always goes through.
    if (m_lastSync >= 0 && nowSeconds < m_lastSync + 1.0)
        return;
    m_lastSync = nowSeconds;
    if (m_unsynced && m_writer) {
        ::fdatasync(m_writer->handle());
        m_unsynced = false;
    }
    writeAcked();
}

void Spool::close()
{
    // Flushed before closing, so the samples written reach the disk even without a sync since.
    if (m_writer) {
        ::fdatasync(m_writer->handle());
        m_writer->close();
        m_writer.reset();
    }
    m_reader.reset();
    m_readerPath.clear();
    // The acknowledged number is saved after the data.
    writeAcked();
    if (m_ackedFd >= 0)
        ::close(m_ackedFd);
    m_ackedFd = -1;
}

uint64_t Spool::takeDropped()
{
    // Returns the count and resets it, so each dropped sample is reported once.
    const uint64_t n = m_dropped;
    m_dropped = 0;
    return n;
}

} // namespace kvox::agent
