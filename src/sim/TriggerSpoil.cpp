#include "TriggerSpoil.h"

#include "link/Crc8.h"
#include "link/Frame.h"

namespace kvox::sim {

std::optional<TriggerSpoil> parseTriggerSpoil(const QString& text, QString* error)
{
    auto fail = [&] {
        if (error)
            *error = QStringLiteral("--trigger-spoil needs KIND[=N]@NUMBER with KIND empty, data-crc or garbage "
                                    "(got \"%1\")")
                         .arg(text);
        return std::nullopt;
    };
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return fail();
    bool ok = false;
    const qulonglong number = text.mid(at + 1).toULongLong(&ok, 10);
    if (!ok || number == 0)
        return fail();
    TriggerSpoil s;
    s.frameNumber = number;
    const QString kind = text.left(at);
    if (kind == QLatin1String("empty")) {
        s.kind = TriggerSpoilKind::Empty;
    } else if (kind == QLatin1String("data-crc")) {
        s.kind = TriggerSpoilKind::DataCrc;
    } else if (kind == QLatin1String("garbage")) {
        s.kind = TriggerSpoilKind::Garbage;
    } else if (kind.startsWith(QLatin1String("garbage="))) {
        s.kind = TriggerSpoilKind::Garbage;
        s.garbageBytes = kind.mid(8).toInt(&ok, 10);
        if (!ok || s.garbageBytes < 1 || s.garbageBytes > 4096)
            return fail();
    } else {
        return fail();
    }
    return s;
}

void applyTriggerSpoils(const std::vector<TriggerSpoil>& spoils, uint64_t number, std::vector<uint8_t>& frame)
{
    using namespace kvox::link;
    for (const TriggerSpoil& s : spoils) {
        if (s.frameNumber != number || frame.size() < kHeaderSize)
            continue;
        switch (s.kind) {
        case TriggerSpoilKind::Empty: {
            const FrameHeader h = decodeHeader(frame.data());
            frame.resize(kHeaderSize);
            encodeFrame(frame.data(), h.order, h.param, nullptr, 0);
            break;
        }
        case TriggerSpoilKind::DataCrc:
            frame[6] = static_cast<uint8_t>(frame[6] ^ 0xFF);
            frame[7] = Crc8(frame.data(), 0, 7);
            break;
        case TriggerSpoilKind::Garbage: {
            // Sync bytes followed by header-like bytes whose CRC never matches.
            std::vector<uint8_t> garbage(static_cast<std::size_t>(s.garbageBytes));
            for (std::size_t i = 0; i < garbage.size(); ++i)
                garbage[i] = i % 3 == 0 ? kSync : static_cast<uint8_t>(0x12 + i);
            for (std::size_t i = 0; i + kHeaderSize <= garbage.size(); ++i)
                if (garbage[i] == kSync && checkHeaderBytes(garbage.data() + i) == HeaderCheck::Good)
                    garbage[i + 7] = static_cast<uint8_t>(garbage[i + 7] ^ 0x01);
            frame.insert(frame.begin(), garbage.begin(), garbage.end());
            break;
        }
        }
    }
}

} // namespace kvox::sim
