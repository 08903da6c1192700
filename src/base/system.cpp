/*
 * Thin wrappers over Windows and CPUID queries that turn a failed call into false, 0 or an empty
 * string, so callers get no error code.
 */
#include "base/system.h"

#include <windows.h>

#include <cpuid.h>

namespace kro {

bool QueryOsVersion(int* major, int* minor, int* build) {
  OSVERSIONINFOW info = {};
  // GetVersionExW fails unless the structure's size is set before the call.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  if (major) *major = static_cast<int>(info.dwMajorVersion);
  if (minor) *minor = static_cast<int>(info.dwMinorVersion);
  if (build) *build = static_cast<int>(info.dwBuildNumber);
  return true;
}

int CpuHasFeature(int feature) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 1 reports SSE2 in bit 26 of EDX and SSE3 in bit 0 of ECX.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  switch (static_cast<CpuFeature>(feature)) {
    case CpuFeature::kSse2:
      return static_cast<int>((edx >> 26) & 1);
    case CpuFeature::kSse3:
      return static_cast<int>(ecx & 1);
  }
  return 0;
}

std::string WideToUtf8String(const wchar_t* text) {
  if (!text) return {};
  // Passing -1 makes the count include the terminator: "é" gives 3, is converted into 3 bytes and
  // then resized to 2. A count of 0 is a failure and 1 an empty text.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.resize(static_cast<size_t>(length - 1));
  return result;
}

std::wstring Utf8ToWideString(const char* text) {
  if (!text) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 1) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  result.resize(static_cast<size_t>(length - 1));
  return result;
}

}  // namespace kro
