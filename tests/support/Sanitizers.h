#pragma once
// Whether resident-size figures can show a leak or a pile-up in this build. AddressSanitizer
// keeps freed memory in quarantine (and in its own shadow), so under it resident size grows
// with the bytes that went through, whatever the program keeps; LeakSanitizer watches leaks
// there instead.

namespace kvox::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentSizeIsMeaningful = false;
#else
inline constexpr bool kResidentSizeIsMeaningful = true;
#endif

} // namespace kvox::test
