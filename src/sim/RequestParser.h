#pragma once
// Splits the byte stream that reaches the sensor into request frames (no I/O).
//
// Bytes are appended as they arrive, in pieces of any size; `next` then yields one
// event at a time:
//   Frame     a complete frame with a good header and matching data CRC;
//   BadData   a complete frame with a good header whose data CRC does not match;
//   BadHeader the bytes at the front are no good header (CRC, sync byte, or a length
//             above 4088). The parser drops the first byte and then every byte up to
//             the next 0x55, and reports BadHeader only once until it finds a good
//             header again, so one garbled request yields one event;
//   NeedMore  nothing complete yet.
// For Frame and BadData, `header()` and `data()` describe the frame until the next
// call of `append`, `next` or `discard`; `frameBytes()` spans the whole frame.
// The buffer grows to the largest frame seen and is reused, so steady traffic does
// not allocate.

#include "link/Frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvox::sim {

class RequestParser {
public:
    enum class Event { NeedMore, Frame, BadData, BadHeader };

    void append(const uint8_t* bytes, std::size_t count);
    Event next();

    const link::FrameHeader& header() const { return m_header; }
    const uint8_t* data() const { return m_frame + link::kHeaderSize; }
    std::span<const uint8_t> frameBytes() const { return {m_frame, link::kHeaderSize + m_header.length}; }

    /// Bytes received but not yet part of a reported event.
    std::size_t pending() const { return m_buffer.size() - m_start; }
    /// True while the front of the buffer holds a good header whose data are incomplete.
    bool inPartialFrame() const;
    /// Drops everything pending (a stale partial frame, a flushed line).
    void discard();

private:
    void compact();

    std::vector<uint8_t> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_consumeOnNext = 0; ///< size of the frame reported last, dropped on the next call
    bool m_resyncing = false;
    link::FrameHeader m_header;
    const uint8_t* m_frame = nullptr;
};

} // namespace kvox::sim
