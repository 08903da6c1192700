// Source ids are NUL-terminated UTF-8 texts of at most 511 bytes; longer ones are refused like a
// null pointer, so that every text built from an id fits its 512-byte area.
#pragma once

#include <cstring>

namespace kro {

inline constexpr size_t kIdCapacity = 512;

inline bool IsValidId(const char* id) {
  return id && strnlen(id, kIdCapacity) < kIdCapacity;
}

}  // namespace kro
