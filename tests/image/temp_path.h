// Files of the image tests in the system's temporary folder, named as the library takes paths.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

namespace kro::test {

// The temporary folder, with its trailing separator.
inline std::wstring TempFolder() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return folder;
}

// The path as UTF-8; with forward slashes where it goes into an option text, in which a
// backslash would be an escape.
inline std::string Utf8Path(std::wstring path, bool forwardSlashes = false) {
  if (forwardSlashes) std::replace(path.begin(), path.end(), L'\\', L'/');
  char out[1024];
  WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

}  // namespace kro::test
