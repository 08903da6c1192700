#include "support/process_resources.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

#include "support/wait.h"

namespace kro::test {

ProcessResources ProcessResources::Now() {
  ProcessResources now;
  // The handle count query answers 0 under some systems' emulation, so the handles are found by
  // asking about each handle value in turn; values are handed out lowest first, so a long run
  // of unused values ends the table.
  unsigned unused = 0;
  for (uintptr_t value = 4; unused < 1024; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++now.handles;
      now.handleValues.push_back(value);
      unused = 0;
    } else {
      ++unused;
    }
  }
  now.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  now.userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  HANDLE heaps[64];
  const DWORD heapCount = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < heapCount && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) now.heapBytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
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
         std::to_string(userObjects) + ", heap bytes " + std::to_string(heapBytes);
}

std::string ProcessResources::DescribeNewHandles() const {
  using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<QueryObject>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
  if (!query) return {};
  struct Text {
    USHORT length, capacity;
    wchar_t* buffer;
  };
  std::string described;
  for (uintptr_t value : Now().handleValues) {
    bool known = false;
    for (uintptr_t old : handleValues) known = known || old == value;
    if (known) continue;
    alignas(8) char type[512] = {};
    alignas(8) char name[1024] = {};
    ULONG length = 0;
    query(reinterpret_cast<HANDLE>(value), 2, type, sizeof type, &length);
    query(reinterpret_cast<HANDLE>(value), 1, name, sizeof name, &length);
    const auto* typeText = reinterpret_cast<const Text*>(type);
    const auto* nameText = reinterpret_cast<const Text*>(name);
    char line[600];
    std::snprintf(line, sizeof line, "\n  %.*ls %.*ls", typeText->length / 2,
                  typeText->buffer ? typeText->buffer : L"", nameText->length / 2,
                  nameText->buffer ? nameText->buffer : L"");
    described += line;
  }
  return described;
}

bool ResourcesReturnTo(const ProcessResources& baseline, unsigned slack, int handleSlack) {
  return WaitFor([&] {
    const ProcessResources now = ProcessResources::Now();
    const bool handlesBack = handleSlack == kHandlesNotCounted ||
                             now.handles <= baseline.handles + static_cast<unsigned>(handleSlack);
    return handlesBack && now.threads <= baseline.threads + slack &&
           now.gdiObjects <= baseline.gdiObjects + slack &&
           now.userObjects <= baseline.userObjects + slack;
  });
}

}  // namespace kro::test
