// Calls a cdecl function the way a host built with a 4-byte stack alignment may: with the stack
// pointer 4 bytes off a 16-byte boundary at the call.
#pragma once

#include <cstdint>

namespace kro::test {

inline constexpr int kMisalignedArgs = 10;

#if defined(__i386__)
// args holds the arguments as 32-bit words, the unused ones zero.
int CallMisaligned(const void* function, const uint32_t (&args)[kMisalignedArgs]);
#endif

}  // namespace kro::test
