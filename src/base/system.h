// Small system queries.
#pragma once

#include <string>

namespace kro {

// The version the system reports to the host process; false when the query fails.
bool QueryOsVersion(int* major, int* minor, int* build);

enum class CpuFeature : int { kSse2 = 0, kSse3 = 1 };
// 1 when the processor has the feature, else 0 (also for unknown features).
int CpuHasFeature(int feature);

std::string WideToUtf8String(const wchar_t* text);
std::wstring Utf8ToWideString(const char* text);

}  // namespace kro
