#pragma once
// Faults the simulator injects into its replies, for tests of the program's error paths.
//
// A fault applies to the Nth request (1-based, counted over all requests of all
// connections; only requests with a good header count) or to every request of one
// order. Kinds and their argument:
//   drop              no reply at all
//   header-crc        the reply's header CRC byte is inverted
//   data-crc          the reply's data CRC field is inverted (the header CRC is made to
//                     match, so only the data check fails; a reply without data is
//                     then still accepted by a receiver, which has nothing to check)
//   error=CODE        an error reply (order 0, param CODE, no data) instead of the reply
//   split=N[:MS]      the reply is sent in N pieces of about equal size with MS
//                     milliseconds (default 20) between them
//   truncate=N        only the first N bytes of the reply are sent
//   short=N           the reply carries only its first N data bytes, with a header that
//                     says so (length and both CRCs match)
//   trigger-first=N   N trigger frames (order 0x12, param 7, 20 data bytes 0xEE) go out
//                     directly before the reply, as a sensor left in the triggered mode
//                     sends them
//   delay=MS          the reply is held back MS milliseconds
//   close             no reply; the TCP connection is closed (on the pseudo-terminal,
//                     which has no connection, the pending input is discarded instead)
// Text form (command line): KIND[=ARG]@N or KIND[=ARG]@order=ORDER, ORDER decimal or 0x hex.
// Several faults may match one request: the reply changes (error, header-crc, data-crc,
// truncate) apply in the order given, then the delivery faults (drop, close, delay, split).

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvox::sim {

enum class FaultKind { Drop, HeaderCrc, DataCrc, Error, Split, Truncate, Delay, Close, Short, TriggerFirst };

/// Param and data byte of the trigger frames that `trigger-first` sends.
inline constexpr uint16_t kTriggerFirstParam = 7;
inline constexpr uint8_t kTriggerFirstByte = 0xEE;

struct FaultSpec {
    FaultKind kind = FaultKind::Drop;
    int arg = 0;                           ///< CODE, pieces, bytes or milliseconds
    int arg2 = 0;                          ///< split: pause in milliseconds
    std::optional<uint64_t> requestNumber; ///< Nth request (1-based)
    std::optional<uint8_t> order;          ///< every request of this order

    bool matches(uint64_t number, uint8_t requestOrder) const;

    static FaultSpec forRequest(FaultKind kind, uint64_t n, int arg = 0, int arg2 = 0);
    static FaultSpec forOrder(FaultKind kind, uint8_t order, int arg = 0, int arg2 = 0);
};

/// Parses the text form; on failure returns nothing and sets `error`.
std::optional<FaultSpec> parseFault(const QString& text, QString* error);

/// How one reply is to be delivered after the faults are applied.
struct ReplyDelivery {
    bool send = true;   ///< false: no reply
    bool close = false; ///< close the connection (after nothing is sent)
    int delayMs = 0;    ///< wait before the first byte
    int pieces = 1;     ///< number of pieces
    int pauseMs = 0;    ///< wait between pieces
};

class FaultPlan {
public:
    void add(const FaultSpec& f) { m_faults.push_back(f); }
    void clear() { m_faults.clear(); }
    bool empty() const { return m_faults.empty(); }
    const std::vector<FaultSpec>& faults() const { return m_faults; }

    /// Applies every fault matching request `number` of order `order` to `reply` (a
    /// complete frame, changed in place) and returns how to deliver it.
    ReplyDelivery apply(uint64_t number, uint8_t order, std::vector<uint8_t>& reply) const;

private:
    std::vector<FaultSpec> m_faults;
};

} // namespace kvox::sim
