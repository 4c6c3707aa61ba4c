#pragma once
// Trigger frames the simulator spoils on purpose, to test how a recorder copes with what
// a real line may deliver between good frames.
//
// A spoil applies to the Nth trigger frame sent (1-based, counted since the start):
//   empty        the frame's header announces length 0 and no data follow
//   data-crc     the frame's data CRC field is wrong (the header CRC matches it)
//   garbage[=N]  N bytes (default 16) that form no good header, several of them 0x55,
//                go out right before the frame, which itself is sent intact
// Text form (command line): KIND[=N]@NUMBER.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvox::sim {

enum class TriggerSpoilKind { Empty, DataCrc, Garbage };

struct TriggerSpoil {
    TriggerSpoilKind kind = TriggerSpoilKind::Empty;
    uint64_t frameNumber = 1; ///< which trigger frame, 1-based
    int garbageBytes = 16;
};

/// Parses the text form; on failure returns nothing and sets `error`.
std::optional<TriggerSpoil> parseTriggerSpoil(const QString& text, QString* error);

/// Applies every spoil of frame `number` to `frame` (a complete trigger frame, changed in
/// place; garbage is put in front of it).
void applyTriggerSpoils(const std::vector<TriggerSpoil>& spoils, uint64_t number, std::vector<uint8_t>& frame);

} // namespace kvox::sim
