/*
 * Keeps the bytes that have arrived in one buffer with a start index. append adds bytes; next
 * examines the front and moves the start past what it reports; compact moves the remaining bytes
 * down only when the consumed prefix is large. The frame reported last stays in the buffer until
 * the next append or next, which is why its size is held in m_consumeOnNext instead of being
 * skipped at once. After a bad header, resync mode skips ahead from one sync byte to the next.
 */
#include "RequestParser.h"

#include "link/Crc8.h"

#include <algorithm>

namespace kvox::sim {

using namespace kvox::link;

void RequestParser::append(const uint8_t* bytes, std::size_t count)
{
    // The frame reported last is dropped before compacting, because compaction moves or frees the
    // bytes it points to.
    if (m_consumeOnNext) {
        m_start += m_consumeOnNext;
        m_consumeOnNext = 0;
    }
    compact();
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
}

void RequestParser::compact()
{
    if (m_start == 0)
        return;
    if (m_start >= m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > 4096 || m_start * 2 > m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
}

bool RequestParser::inPartialFrame() const
{
    const std::size_t avail = m_buffer.size() - m_start - m_consumeOnNext;
    if (avail < kHeaderSize)
        return avail > 0 && m_buffer[m_start + m_consumeOnNext] == kSync;
    return checkHeaderBytes(m_buffer.data() + m_start + m_consumeOnNext) == HeaderCheck::Good;
}

void RequestParser::discard()
{
    m_buffer.clear();
    m_start = 0;
    m_consumeOnNext = 0;
    m_resyncing = false;
}

RequestParser::Event RequestParser::next()
{
    m_start += m_consumeOnNext;
    m_consumeOnNext = 0;
    for (;;) {
        const std::size_t avail = m_buffer.size() - m_start;
        const uint8_t* p = m_buffer.data() + m_start;
        if (m_resyncing) {
            // Skip to the next candidate sync byte without reporting each one.
            const uint8_t* sync = std::find(p, p + avail, kSync);
            m_start += static_cast<std::size_t>(sync - p);
            if (m_buffer.size() - m_start < kHeaderSize) {
                compact();
                return Event::NeedMore;
            }
            if (checkHeaderBytes(m_buffer.data() + m_start) != HeaderCheck::Good)
                ++m_start;
            else
                m_resyncing = false;
            continue;
        }
        if (avail < kHeaderSize) {
            if (avail > 0 && p[0] != kSync) {
                // Not even the sync byte: this cannot become a good header.
                m_resyncing = true;
                ++m_start;
                return Event::BadHeader;
            }
            return Event::NeedMore;
        }
        if (checkHeaderBytes(p) != HeaderCheck::Good) {
            m_resyncing = true;
            ++m_start;
            return Event::BadHeader;
        }
        const FrameHeader h = decodeHeader(p);
        const std::size_t total = kHeaderSize + h.length;
        if (avail < total)
            return Event::NeedMore;
        m_header = h;
        m_frame = p;
        // The frame's bytes stay in place until the next call, so header(), data() and
        // frameBytes() remain valid meanwhile.
        m_consumeOnNext = total;
        // A frame without data carries nothing to check.
        const bool dataOk = h.length == 0 || Crc8(p, kHeaderSize, h.length) == h.dataCrc;
        return dataOk ? Event::Frame : Event::BadData;
    }
}

} // namespace kvox::sim
