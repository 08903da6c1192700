/*
 * Takes a census of the process's handles, threads, GUI objects and heap bytes, and compares it
 * with an earlier one. Now probes handle values in turn and walks the heaps and the thread list;
 * ResourcesReturnTo repeats it until the counts are back near the baseline. ObjectText supplies
 * the type names that tell registry keys apart and the names that DescribeNewHandles prints.
 */
#include "support/process_resources.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "support/wait.h"

namespace kro::test {
namespace {

// Laid out like the system's UNICODE_STRING, with which both kinds of answer begin; length is in
// bytes, not characters.
struct CountedText {
  USHORT length, capacity;
  wchar_t* buffer;
};

using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

QueryObject ObjectQuery() {
  return reinterpret_cast<QueryObject>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
}

// The object's type name (kind 2) or name (kind 1); empty when the system does not say.
std::wstring ObjectText(QueryObject query, uintptr_t value, int kind) {
  alignas(8) char buffer[1024] = {};
  ULONG length = 0;
  if (!query || query(reinterpret_cast<HANDLE>(value), kind, buffer, sizeof buffer, &length) < 0)
    return {};
  const auto* text = reinterpret_cast<const CountedText*>(buffer);
  // The text lies in the local array, so it is copied out here. A length of 6 bytes makes the 3
  // characters of "Key".
  return text->buffer ? std::wstring(text->buffer, text->length / 2) : std::wstring();
}

}  // namespace

ProcessResources ProcessResources::Now() {
  ProcessResources now;
  // The handle count query answers 0 under some systems' emulation, so the handles are found by
  // asking about each handle value in turn; values are handed out lowest first, so a long run
  // of unused values ends the table.
  const QueryObject query = ObjectQuery();
  unsigned unused = 0;
  // Handle values are multiples of 4. An open one resets unused, so the scan ends only after 1024
  // closed values in a row.
  for (uintptr_t value = 4; unused < 1024; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++now.handles;
      if (ObjectText(query, value, 2) == L"Key") ++now.registryKeys;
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
    // Held for the whole walk, since other threads may allocate meanwhile; a heap that cannot be
    // locked adds nothing.
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) now.heapBytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  // Lists the threads of the whole system, hence the owner check below. The handles were counted
  // earlier, so this snapshot's own handle is not among them.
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
  return "handles " + std::to_string(handles) + " (" + std::to_string(registryKeys) +
         " registry keys), threads " + std::to_string(threads) + ", GDI objects " +
         std::to_string(gdiObjects) + ", USER objects " + std::to_string(userObjects) +
         ", heap bytes " + std::to_string(heapBytes);
}

std::string ProcessResources::DescribeNewHandles() const {
  const QueryObject query = ObjectQuery();
  std::string described;
  for (uintptr_t value : Now().handleValues) {
    bool known = false;
    for (uintptr_t old : handleValues) known = known || old == value;
    if (known) continue;
    char line[600];
    std::snprintf(line, sizeof line, "\n  %ls %ls", ObjectText(query, value, 2).c_str(),
                  ObjectText(query, value, 1).c_str());
    described += line;
  }
  return described;
}

bool ResourcesReturnTo(const ProcessResources& baseline, unsigned slack, unsigned handleSlack,
                       RegistryKeys keys) {
  // Keys are subtracted on both sides: 100 handles with 10 keys against 115 with 25 compare as 90
  // and 90, which passes without slack.
  const auto counted = [keys](const ProcessResources& resources) {
    return resources.handles - (keys == RegistryKeys::kCounted ? 0 : resources.registryKeys);
  };
  // heapBytes takes no part in the comparison, and counts below the baseline pass too.
  return WaitFor([&] {
    const ProcessResources now = ProcessResources::Now();
    return counted(now) <= counted(baseline) + handleSlack &&
           now.threads <= baseline.threads + slack &&
           now.gdiObjects <= baseline.gdiObjects + slack &&
           now.userObjects <= baseline.userObjects + slack;
  });
}

}  // namespace kro::test
