/*
 * Writes, reads and checks frame headers; encodeFrame returns its header through decodeHeader, so
 * the caller gets exactly the bytes written.
 */
#include "link/Frame.h"

#include "link/Crc8.h"
#include "util/ByteOrder.h"

#include <cstring>

namespace kvox::link {

FrameHeader encodeFrame(uint8_t* out, uint8_t order, uint16_t param, const uint8_t* data, uint16_t length)
{
    out[0] = kSync;
    out[1] = order;
    util::putU16(out + 2, param);
    util::putU16(out + 4, length);
    out[6] = kCrc8Start;
    if (length > 0) {
        std::memmove(out + kHeaderSize, data, length);
        out[6] = Crc8(out, kHeaderSize, length);
    }
    // Must come after byte 6 is final, since the header CRC covers the data CRC.
    out[7] = Crc8(out, 0, 7);
    return decodeHeader(out);
}

FrameHeader decodeHeader(const uint8_t* bytes)
{
    FrameHeader h;
    h.sync = bytes[0];
    h.order = bytes[1];
    h.param = util::getU16(bytes + 2);
    h.length = util::getU16(bytes + 4);
    h.dataCrc = bytes[6];
    h.headerCrc = bytes[7];
    return h;
}

HeaderCheck checkHeaderBytes(const uint8_t* bytes)
{
    // A correct CRC byte makes the CRC over all 8 bytes 0, so no separate comparison is needed.
    if (Crc8(bytes, 0, kHeaderSize) != 0 || bytes[0] != kSync)
        return HeaderCheck::BadCrcOrSync;
    if (util::getU16(bytes + 4) > kMaxDataLength)
        return HeaderCheck::TooLong;
    return HeaderCheck::Good;
}

} // namespace kvox::link
