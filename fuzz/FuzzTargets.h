#pragma once
// The bodies of the libFuzzer targets, callable on their own: the fuzz programs call
// them from LLVMFuzzerTestOneInput (built with KVOX_FUZZ_ENTRY), the tests replay the
// stored corpora through them. Each aborts when a property it checks does not hold.

#include <cstddef>
#include <cstdint>

/// Byte streams cut into pieces through the TCP receive path and the frame checks.
int kvoxFuzzReceive(const uint8_t* data, size_t size);
/// Bytes as an INI file through the settings, parameter and hardware-information readers.
int kvoxFuzzIniFiles(const uint8_t* data, size_t size);
