#include "support/process_resources.h"

#include <windows.h>
#include <tlhelp32.h>

#include "support/wait.h"

namespace kro::test {

ProcessResources ProcessResources::Now() {
  ProcessResources now;
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  now.handles = handles;
  now.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  now.userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++now.threads;
    }
    CloseHandle(snapshot);
  }
  return now;
}

std::string ProcessResources::Describe() const {
  return "handles " + std::to_string(handles) + ", threads " + std::to_string(threads) +
         ", GDI objects " + std::to_string(gdiObjects) + ", USER objects " +
         std::to_string(userObjects);
}

bool ResourcesReturnTo(const ProcessResources& baseline, unsigned slack) {
  return WaitFor([&] {
    const ProcessResources now = ProcessResources::Now();
    return now.handles <= baseline.handles + slack && now.threads <= baseline.threads + slack &&
           now.gdiObjects <= baseline.gdiObjects + slack &&
           now.userObjects <= baseline.userObjects + slack;
  });
}

}  // namespace kro::test
