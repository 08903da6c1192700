#include "support/import_hook.h"

#include <cstring>

namespace kro::test {

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement,
                  std::atomic<void*>* previous) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return nullptr;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      auto* slot = reinterpret_cast<void**>(&slots->u1.Function);
      void* target = *slot;
      if (previous) previous->store(target);
      DWORD oldProtection = 0;
      VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &oldProtection);
      InterlockedExchangePointer(slot, replacement);
      VirtualProtect(slot, sizeof(void*), oldProtection, &oldProtection);
      return target;
    }
  }
  return nullptr;
}

std::atomic<int> AllocationCounter::sCount{0};
std::atomic<void*> AllocationCounter::sMalloc{nullptr};
std::atomic<void*> AllocationCounter::sCalloc{nullptr};
std::atomic<void*> AllocationCounter::sRealloc{nullptr};

// The module's other threads go on allocating while the imports change, so each replacement
// learns its target before it can be called.
AllocationCounter::AllocationCounter(HMODULE module) : mModule(module) {
  PatchImport(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&CountedMalloc), &sMalloc);
  PatchImport(module, "msvcrt.dll", "calloc", reinterpret_cast<void*>(&CountedCalloc), &sCalloc);
  PatchImport(module, "msvcrt.dll", "realloc", reinterpret_cast<void*>(&CountedRealloc), &sRealloc);
}

AllocationCounter::~AllocationCounter() {
  if (sMalloc.load()) PatchImport(mModule, "msvcrt.dll", "malloc", sMalloc.load());
  if (sCalloc.load()) PatchImport(mModule, "msvcrt.dll", "calloc", sCalloc.load());
  if (sRealloc.load()) PatchImport(mModule, "msvcrt.dll", "realloc", sRealloc.load());
}

void* __cdecl AllocationCounter::CountedMalloc(size_t size) {
  ++sCount;
  return reinterpret_cast<void*(__cdecl*)(size_t)>(sMalloc.load())(size);
}

void* __cdecl AllocationCounter::CountedCalloc(size_t count, size_t size) {
  ++sCount;
  return reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(sCalloc.load())(count, size);
}

void* __cdecl AllocationCounter::CountedRealloc(void* block, size_t size) {
  ++sCount;
  return reinterpret_cast<void*(__cdecl*)(void*, size_t)>(sRealloc.load())(block, size);
}

std::atomic<DWORD> FailingAllocations::sThread{0};
std::atomic<int> FailingAllocations::sCountdown{0};
std::atomic<size_t> FailingAllocations::sMinBytes{0};
std::atomic<int> FailingAllocations::sFailed{0};
std::atomic<void*> FailingAllocations::sMalloc{nullptr};

FailingAllocations::FailingAllocations(HMODULE module) : mModule(module) {
  sThread = 0;
  PatchImport(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&Malloc), &sMalloc);
}

FailingAllocations::~FailingAllocations() {
  sThread = 0;
  if (sMalloc.load()) PatchImport(mModule, "msvcrt.dll", "malloc", sMalloc.load());
}

void FailingAllocations::FailNth(DWORD thread, int nth) {
  sThread = 0;
  sFailed = 0;
  sMinBytes = 0;
  sCountdown = nth;
  sThread = thread;
}

void FailingAllocations::FailFrom(DWORD thread, size_t bytes) {
  sThread = 0;
  sFailed = 0;
  sCountdown = 0;
  sMinBytes = bytes;
  sThread = thread;
}

void* __cdecl FailingAllocations::Malloc(size_t size) {
  if (sThread.load() == GetCurrentThreadId()) {
    const bool nth = sCountdown.load() > 0 && --sCountdown == 0;
    const bool large = sMinBytes.load() > 0 && size >= sMinBytes.load();
    if (nth || large) {
      ++sFailed;
      return nullptr;
    }
  }
  return reinterpret_cast<void*(__cdecl*)(size_t)>(sMalloc.load())(size);
}

}  // namespace kro::test
