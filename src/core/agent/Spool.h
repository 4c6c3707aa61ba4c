#pragma once
// The on-disk queue of one sensor's samples on their way to the broker: append-only segment
// files in a folder of the state folder, so that nothing the broker has not acknowledged is
// lost while it is away, nor when the agent restarts meanwhile.
//
// Every sample is appended (one fixed-size record, little-endian: seq u64, time ms i64, the
// 40-byte measurement frame, the shown micrometre value i32) to the newest segment; a new
// segment (named by its first sequence number, "00000000000000000017.seg") starts when the
// newest one reaches `segmentBytes`. `next` hands the records out in order for publishing;
// `acknowledge` records that every sample up to a sequence number reached the broker, and
// segments wholly acknowledged are deleted. The acknowledged sequence number is kept in the
// file "acked" (written in place at most once a second by `sync`, and at `close`), so after a
// restart `next` starts with the first sample not acknowledged (a crash may send up to the
// last second's samples again). A record cut short by a crash is cut off at `open`.
//
// Full: when the segments hold more than `maxBytes`, the oldest segments are deleted (never
// the one being written); the samples in them that were not handed out yet are counted in
// `takeDropped` (those handed out are with the publisher already).
//
// Sequence numbers must rise from sample to sample (the agent numbers every sample). A
// segment holds consecutive numbers only: a number missing (a sample that could not be
// written, a jump in the numbering after a crash) starts a new segment. A failed write
// leaves whole records only and says why in `lastError` (the system's text, "No space left
// on device"); the samples after it are written again as soon as there is room.
// Not thread-safe: one object per sensor, on that sensor's thread. POSIX only.

#include "measure/MeasurementValues.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

namespace kvox::agent {

class Spool {
public:
    struct Record {
        uint64_t seq = 0;
        int64_t timeMs = 0;
        measure::MeasurementValues values;
        int32_t valueUm = 0;
    };
    static constexpr int64_t kRecordSize = 8 + 8 + 40 + 4;
    static constexpr int64_t kDefaultSegmentBytes = int64_t{1} << 20;

    Spool(const QString& dir, int64_t maxBytes, int64_t segmentBytes = kDefaultSegmentBytes);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    /// Creates the folder or takes up what it holds. False with `error`.
    bool open(QString& error);
    /// Appends a sample. False when it could not be written (the sample is then not spooled).
    bool append(const Record& record);
    /// Appends samples, with one write for each run of consecutive numbers in one segment;
    /// returns how many of the first ones were written. The one after them could not be
    /// (`lastError` says why) and is not spooled; the caller may go on with the rest.
    std::size_t write(std::span<const Record> records);
    /// The next sample not yet handed out, oldest first.
    std::optional<Record> next();
    /// Every sample up to `seq` reached the broker.
    void acknowledge(uint64_t seq);
    /// Flushes the newest segment to the disk and writes "acked", at most once a second.
    void sync(double nowSeconds);
    void close();

    /// Samples dropped from a full spool since the last call.
    uint64_t takeDropped();
    uint64_t lastSeq() const { return m_lastSeq; }
    /// The time of the newest sample spooled (also one found at `open`); 0 if none.
    int64_t lastTimeMs() const { return m_lastTimeMs; }
    uint64_t acked() const { return m_acked; }
    /// Samples spooled and not acknowledged.
    uint64_t pending() const;
    /// Samples spooled and not handed out yet.
    uint64_t unsent() const;
    int64_t bytes() const;
    QString lastError() const { return m_error; }

private:
    struct Segment {
        QString path;
        uint64_t firstSeq = 0;
        int64_t records = 0;
        uint64_t lastSeq() const { return firstSeq + static_cast<uint64_t>(records) - 1; }
    };
    Segment segmentFor(uint64_t firstSeq) const;
    bool startSegment(uint64_t firstSeq);
    void dropOldest();
    void writeAcked();

    QString m_dir;
    int64_t m_maxBytes;
    int64_t m_segmentBytes;
    std::deque<Segment> m_segments;
    std::unique_ptr<QFile> m_writer; ///< the newest segment, unbuffered
    std::unique_ptr<QFile> m_reader;
    /// Samples written lately and not handed out yet, oldest first (at most kRecentRecords):
    /// `next` hands them out without reading them back from the disk.
    static constexpr std::size_t kRecentRecords = 8192;
    std::deque<Record> m_recent;
    QByteArray m_packed; ///< the records of one write
    QString m_readerPath;
    uint64_t m_nextSeq = 0; ///< seq of the next record `next` hands out
    uint64_t m_lastSeq = 0;
    int64_t m_lastTimeMs = 0;
    uint64_t m_acked = 0;
    uint64_t m_ackedWritten = 0;
    int m_ackedFd = -1; ///< the file "acked", open once written
    uint64_t m_dropped = 0;
    double m_lastSync = -1.0;
    bool m_unsynced = false;
    QString m_error;
};

} // namespace kvox::agent
