#pragma once
// Finds the sensor's trigger frames (order 0x12) in the bytes that arrive unasked while
// the recorder waits in triggered mode, on either transport.
//
// Bytes are appended as they arrive (`append`) and frames taken out with `next`. A good
// frame is a header that passes the header check (sync 0x55, header CRC) with order 0x12
// and a length of at least 1, followed by its data with a matching data CRC. Everything
// else is skipped so that one bad block never hides the frames behind it:
//   - bytes that do not start a good header are skipped one at a time up to the next
//     0x55 that does (garbage, a header with a bad CRC);
//   - a good header of another order is skipped (8 bytes); so is a trigger frame whose
//     header announces length 0;
//   - a trigger frame whose data fail their CRC, or do not arrive within the data wait
//     (`dataWaitSeconds` after its header was complete), gives up its first byte only,
//     and the search goes on behind it: a frame cut short by the line is not allowed to
//     swallow the good frame that follows it.
// Each skip is counted by its reason.
//
// Pure: no I/O; time is passed in by the caller (seconds of any monotonic clock).

#include "link/Frame.h"

#include <QByteArray>
#include <cstdint>

namespace kvox::recorder {

class TriggerScanner {
public:
    explicit TriggerScanner(double dataWaitSeconds = 1.5)
        : m_dataWait(dataWaitSeconds)
    {
    }

    void setDataWait(double seconds) { m_dataWait = seconds; }
    void append(const char* bytes, qsizetype count) { m_buffer.append(bytes, count); }
    void clear();

    enum class Result {
        Frame,    ///< a good trigger frame: `header()` and `data()` describe it
        NeedMore, ///< nothing complete yet; `waitDeadline()` says until when bytes of a frame are awaited
    };
    /// Looks for the next good trigger frame at time `now`.
    Result next(double now);

    const link::FrameHeader& header() const { return m_header; }
    /// The data of the frame `next` returned (valid until the next call).
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_frame.constData()); }
    std::size_t dataLength() const { return static_cast<std::size_t>(m_frame.size()); }

    /// While the data of a good trigger header are awaited: when the wait ends. Negative
    /// when nothing is awaited.
    double waitDeadline() const { return m_headerAt >= 0 ? m_headerAt + m_dataWait : -1.0; }
    /// Bytes held that are not yet part of a returned frame.
    qsizetype pending() const { return m_buffer.size(); }

    struct Skipped {
        uint64_t garbageBytes = 0; ///< bytes that started no good header
        uint64_t otherOrders = 0;  ///< good headers of another order
        uint64_t emptyFrames = 0;  ///< trigger headers with length 0
        uint64_t badData = 0;      ///< trigger frames whose data failed their CRC
        uint64_t lateData = 0;     ///< trigger frames whose data did not arrive in time
    };
    const Skipped& skipped() const { return m_skipped; }

private:
    QByteArray m_buffer;
    QByteArray m_frame;
    link::FrameHeader m_header;
    double m_dataWait;
    double m_headerAt = -1.0; ///< when the awaited frame's header was complete
    Skipped m_skipped;
};

} // namespace kvox::recorder
