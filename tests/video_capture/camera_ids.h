// The id under which the library lists a camera, read through the exports.
#pragma once

#include <windows.h>

#include <string>

#include "kro/kro.h"

namespace kro::test {

inline std::string Utf8(const std::wstring& text) {
  char out[512] = {};
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof(out), nullptr, nullptr);
  return out;
}

// The id under which the camera named name is listed, or "" when it is not.
inline std::string CameraId(const std::wstring& name) {
  const int count = Kro_CameraGetCount();
  for (int i = 0; i < count; ++i) {
    char id[512], text[512];
    if (Kro_CameraGetName(i, id, text) == 0 && Utf8(name) == text) return id;
  }
  return "";
}

}  // namespace kro::test
