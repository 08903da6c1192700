// Moving the desktop's default console output from a test.
#pragma once

#include <windows.h>

#include <cstring>

namespace kro::test {

// The system's default console output moves to the endpoint when its id is written where the
// desktop's sound driver reads it; the running notification clients then hear of it.
inline bool MoveDefaultOutput(const char* endpointId) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers\\winepulse.drv", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result =
      RegSetValueExA(key, "DefaultOutput", 0, REG_SZ, reinterpret_cast<const BYTE*>(endpointId),
                     static_cast<DWORD>(std::strlen(endpointId) + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace kro::test
