// Files of the image tests in the system's temporary folder, named as the library takes paths.
#pragma once

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace kro::test {

// A folder of this process's own inside the system's temporary folder, with its trailing
// separator, removed with what is in it when the process ends. The test desktop's drive C, and so
// its temporary folder, is shared by every test program that runs at the same time (each in a
// desktop of its own, where process ids repeat): files of fixed names there would be written by
// two runs at once. The folder that is made first is this one's; a name taken is tried anew.
inline std::wstring TempFolder() {
  struct Folder {
    std::wstring path;
    Folder() {
      wchar_t system[MAX_PATH];
      GetTempPathW(MAX_PATH, system);
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      for (auto n = static_cast<unsigned>(now.QuadPart ^ (now.QuadPart >> 32));; ++n) {
        path = std::wstring(system) + L"kro-" + std::to_wstring(n);
        if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
          break;
      }
      path += L"\\";
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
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
