#include "FaultPlan.h"

#include "link/Crc8.h"
#include "link/Frame.h"
#include "link/Orders.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace kvox::sim {

using namespace kvox::link;

bool FaultSpec::matches(uint64_t number, uint8_t requestOrder) const
{
    if (requestNumber)
        return *requestNumber == number;
    if (order)
        return *order == requestOrder;
    return false;
}

FaultSpec FaultSpec::forRequest(FaultKind kind, uint64_t n, int arg, int arg2)
{
    FaultSpec f;
    f.kind = kind;
    f.arg = arg;
    f.arg2 = arg2;
    f.requestNumber = n;
    return f;
}

FaultSpec FaultSpec::forOrder(FaultKind kind, uint8_t order, int arg, int arg2)
{
    FaultSpec f;
    f.kind = kind;
    f.arg = arg;
    f.arg2 = arg2;
    f.order = order;
    return f;
}

namespace {

struct KindName {
    const char* name;
    FaultKind kind;
    bool needsArg;
    bool allowsArg;
};

constexpr KindName kKinds[] = {
    {"drop", FaultKind::Drop, false, false},        {"header-crc", FaultKind::HeaderCrc, false, false},
    {"data-crc", FaultKind::DataCrc, false, false}, {"error", FaultKind::Error, true, true},
    {"split", FaultKind::Split, true, true},        {"truncate", FaultKind::Truncate, true, true},
    {"delay", FaultKind::Delay, true, true},        {"close", FaultKind::Close, false, false},
    {"short", FaultKind::Short, true, true},        {"trigger-first", FaultKind::TriggerFirst, true, true},
};

bool parseNumber(const QString& text, qlonglong min, qlonglong max, qlonglong* out)
{
    bool ok = false;
    const qlonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                  : text.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

std::optional<FaultSpec> parseFault(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<FaultSpec> {
        if (error)
            *error = QStringLiteral("invalid fault \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return fail(QStringLiteral("expected KIND[=ARG]@N or KIND[=ARG]@order=ORDER"));
    const QString what = text.left(at);
    const QString target = text.mid(at + 1);

    FaultSpec f;
    const qsizetype eq = what.indexOf(QLatin1Char('='));
    const QString kindName = eq < 0 ? what : what.left(eq);
    const QString arg = eq < 0 ? QString() : what.mid(eq + 1);
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds)
        if (kindName == QLatin1String(k.name))
            kind = &k;
    if (!kind)
        return fail(QStringLiteral("unknown kind \"%1\"").arg(kindName));
    f.kind = kind->kind;
    if (kind->needsArg && arg.isEmpty())
        return fail(QStringLiteral("%1 needs an argument").arg(kindName));
    if (!kind->allowsArg && eq >= 0)
        return fail(QStringLiteral("%1 takes no argument").arg(kindName));

    qlonglong v = 0;
    switch (f.kind) {
    case FaultKind::Error:
        if (!parseNumber(arg, 0, 0xFFFF, &v))
            return fail(QStringLiteral("error code must be 0..65535"));
        f.arg = static_cast<int>(v);
        break;
    case FaultKind::Split: {
        const QStringList parts = arg.split(QLatin1Char(':'));
        if (parts.size() > 2 || !parseNumber(parts[0], 2, 4096, &v))
            return fail(QStringLiteral("split needs PIECES (2..4096) and optionally :PAUSE_MS"));
        f.arg = static_cast<int>(v);
        f.arg2 = 20;
        if (parts.size() == 2) {
            if (!parseNumber(parts[1], 0, 60000, &v))
                return fail(QStringLiteral("split pause must be 0..60000 ms"));
            f.arg2 = static_cast<int>(v);
        }
        break;
    }
    case FaultKind::Truncate:
        if (!parseNumber(arg, 0, 4096, &v))
            return fail(QStringLiteral("truncate needs a byte count 0..4096"));
        f.arg = static_cast<int>(v);
        break;
    case FaultKind::Short:
        if (!parseNumber(arg, 0, 4088, &v))
            return fail(QStringLiteral("short needs a data byte count 0..4088"));
        f.arg = static_cast<int>(v);
        break;
    case FaultKind::TriggerFirst:
        if (!parseNumber(arg, 1, 100, &v))
            return fail(QStringLiteral("trigger-first needs a frame count 1..100"));
        f.arg = static_cast<int>(v);
        break;
    case FaultKind::Delay:
        if (!parseNumber(arg, 0, 600000, &v))
            return fail(QStringLiteral("delay must be 0..600000 ms"));
        f.arg = static_cast<int>(v);
        break;
    default:
        break;
    }

    if (target.startsWith(QLatin1String("order="))) {
        if (!parseNumber(target.mid(6), 0, 255, &v))
            return fail(QStringLiteral("order must be 0..255 (e.g. 0x08)"));
        f.order = static_cast<uint8_t>(v);
    } else {
        if (!parseNumber(target, 1, std::numeric_limits<qlonglong>::max(), &v))
            return fail(QStringLiteral("request number must be 1 or more"));
        f.requestNumber = static_cast<uint64_t>(v);
    }
    return f;
}

ReplyDelivery FaultPlan::apply(uint64_t number, uint8_t order, std::vector<uint8_t>& reply) const
{
    ReplyDelivery d;
    int triggersFirst = 0;
    for (const FaultSpec& f : m_faults) {
        if (!f.matches(number, order))
            continue;
        switch (f.kind) {
        case FaultKind::Error:
            reply.assign(kHeaderSize, 0);
            encodeFrame(reply.data(), kOrderError, static_cast<uint16_t>(f.arg), nullptr, 0);
            break;
        case FaultKind::HeaderCrc:
            if (reply.size() >= kHeaderSize)
                reply[7] = static_cast<uint8_t>(reply[7] ^ 0xFF);
            break;
        case FaultKind::DataCrc:
            if (reply.size() >= kHeaderSize) {
                reply[6] = static_cast<uint8_t>(reply[6] ^ 0xFF);
                reply[7] = Crc8(reply.data(), 0, 7);
            }
            break;
        case FaultKind::Truncate:
            if (reply.size() > static_cast<std::size_t>(f.arg))
                reply.resize(static_cast<std::size_t>(f.arg));
            break;
        case FaultKind::Short:
            if (reply.size() >= kHeaderSize && reply.size() - kHeaderSize > static_cast<std::size_t>(f.arg)) {
                const FrameHeader h = decodeHeader(reply.data());
                std::vector<uint8_t> data(reply.begin() + kHeaderSize, reply.begin() + kHeaderSize + f.arg);
                reply.resize(kHeaderSize + static_cast<std::size_t>(f.arg));
                encodeFrame(reply.data(), h.order, h.param, data.data(), static_cast<uint16_t>(f.arg));
            }
            break;
        case FaultKind::TriggerFirst:
            triggersFirst += f.arg;
            break;
        case FaultKind::Drop:
            d.send = false;
            break;
        case FaultKind::Close:
            d.send = false;
            d.close = true;
            break;
        case FaultKind::Delay:
            d.delayMs += f.arg;
            break;
        case FaultKind::Split:
            d.pieces = f.arg;
            d.pauseMs = f.arg2;
            break;
        }
    }
    if (triggersFirst > 0) {
        constexpr std::size_t kTriggerData = 20;
        const std::vector<uint8_t> data(kTriggerData, kTriggerFirstByte);
        std::vector<uint8_t> frames(static_cast<std::size_t>(triggersFirst) * (kHeaderSize + kTriggerData));
        for (int i = 0; i < triggersFirst; ++i)
            encodeFrame(frames.data() + static_cast<std::size_t>(i) * (kHeaderSize + kTriggerData), kOrderTriggerFrame,
                        kTriggerFirstParam, data.data(), static_cast<uint16_t>(kTriggerData));
        reply.insert(reply.begin(), frames.begin(), frames.end());
    }
    return d;
}

} // namespace kvox::sim
