// Fuzz target: arbitrary byte streams, cut into arbitrary pieces, through the TCP
// receive path of the link (appending at RxCount into ReceiveBuffer) and the header
// and data checks, as a transaction applies them while a reply comes in.
//
// Input format: a sequence of [control byte][piece]. The control byte's low six bits
// give the piece length (times 64 when bit 6 is set); 0xFF starts a new reply as a
// transaction does (RxCount back to 0).

#include "FuzzTargets.h"
#include "link/Frame.h"
#include "link/Link.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdlib>

using kvox::link::Link;

int kvoxFuzzReceive(const uint8_t* data, size_t size)
{
    static Link* link = new Link();
    auto& st = link->state();
    st.CommType = kvox::link::kCommTcp;
    st.RxCount = 0;

    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        if (control == 0xFF) {
            st.RxCount = 0;
            continue;
        }
        size_t piece = static_cast<size_t>(control & 0x3F) + 1;
        if (control & 0x40)
            piece *= 64;
        if (piece > size - pos)
            piece = size - pos;

        QBuffer source;
        source.setData(QByteArray(reinterpret_cast<const char*>(data + pos), static_cast<qsizetype>(piece)));
        source.open(QIODevice::ReadOnly);
        while (link->receiveInto(source) > 0) {
        }
        pos += piece;
        if (st.RxCount > kvox::link::kFrameBufferSize)
            std::abort();

        if (st.RxCount >= kvox::link::kHeaderSize) {
            auto& last = link->LastRequest();
            if (link->CheckHeader(last.order, last.param, last.length, last.dataCrc) == 1 &&
                st.RxCount >= kvox::link::kHeaderSize + last.length)
                link->CheckData();
        }
    }
    return 0;
}

#ifdef KVOX_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvoxFuzzReceive(data, size);
}
#endif
