/*
 * Picks trigger frames out of the bytes gathered in m_buffer. next scans from the front. Bytes
 * before a sync byte, and sync bytes whose header check fails, count as garbage. Headers of other
 * orders and empty frames are skipped whole. A frame whose data has not all arrived is waited for
 * up to m_dataWait after the call that first saw it. A complete frame whose data CRC matches goes
 * to m_header and m_frame; each skip is counted in m_skipped, and scanned bytes leave the buffer
 * at the end of each call.
 */
#include "recorder/TriggerScanner.h"

#include "link/Crc8.h"
#include "link/Orders.h"

namespace kvox::recorder {

void TriggerScanner::clear()
{
    m_buffer.clear();
    m_headerAt = -1.0;
}

TriggerScanner::Result TriggerScanner::next(double now)
{
    qsizetype skip = 0; // bytes of m_buffer already passed over
    Result result = Result::NeedMore;
    for (;;) {
        const qsizetype left = m_buffer.size() - skip;
        if (left <= 0)
            break;
        const auto* p = reinterpret_cast<const uint8_t*>(m_buffer.constData()) + skip;
        if (p[0] != link::kSync) {
            const qsizetype sync = m_buffer.indexOf(static_cast<char>(link::kSync), skip);
            const qsizetype to = sync < 0 ? m_buffer.size() : sync;
            m_skipped.garbageBytes += static_cast<uint64_t>(to - skip);
            skip = to;
            continue;
        }
        if (left < static_cast<qsizetype>(link::kHeaderSize))
            break;
        if (link::checkHeaderBytes(p) != link::HeaderCheck::Good) {
            ++m_skipped.garbageBytes;
            ++skip;
            continue;
        }
        const link::FrameHeader h = link::decodeHeader(p);
        if (h.order != link::kOrderTriggerFrame) {
            ++m_skipped.otherOrders;
            skip += static_cast<qsizetype>(link::kHeaderSize);
            continue;
        }
        if (h.length == 0) {
            ++m_skipped.emptyFrames;
            skip += static_cast<qsizetype>(link::kHeaderSize);
            continue;
        }
        const qsizetype frameSize = static_cast<qsizetype>(link::kHeaderSize) + h.length;
        if (left < frameSize) {
            // m_headerAt is set once per waiting frame, so the wait counts from the first call
            // that saw its header.
            if (m_headerAt < 0)
                m_headerAt = now;
            if (now - m_headerAt < m_dataWait)
                break; // the rest of this frame is still on its way
            ++m_skipped.lateData;
            m_headerAt = -1.0;
            // After a timed-out wait or a bad CRC only the sync byte is dropped, so a frame
            // starting inside the rejected bytes can still be found.
            ++skip;
            continue;
        }
        m_headerAt = -1.0;
        if (link::Crc8(p, link::kHeaderSize, h.length) != h.dataCrc) {
            ++m_skipped.badData;
            ++skip;
            continue;
        }
        m_header = h;
        m_frame = QByteArray(reinterpret_cast<const char*>(p) + link::kHeaderSize, h.length);
        skip += frameSize;
        result = Result::Frame;
        break;
    }
    if (skip > 0)
        m_buffer.remove(0, skip);
    return result;
}

} // namespace kvox::recorder
