#include "base/library_thread.h"

#include <memory>
#include <new>
#include <utility>

#include "base/no_throw.h"

namespace kro {
namespace {

struct LibraryThreadStart {
  LPTHREAD_START_ROUTINE entry;
  void* arg;
  UniqueModule module;
};

DWORD WINAPI RunLibraryThread(void* param) {
  HMODULE module = nullptr;
  DWORD status = 1;
  {
    const std::unique_ptr<LibraryThreadStart> start(static_cast<LibraryThreadStart*>(param));
    status = NoThrow(DWORD{1}, [&start] { return start->entry(start->arg); });
    module = start->module.Release();
  }
  // The last reference may be this one: the module is unmapped inside this call, which returns
  // to nobody.
  FreeLibraryAndExitThread(module, status);
}

}  // namespace

UniqueModule ReferenceThisModule() {
  HMODULE module = nullptr;
  const auto* address = reinterpret_cast<const wchar_t*>(&ReferenceThisModule);
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &module)) return {};
  return UniqueModule(module);
}

HANDLE CreateLibraryThread(SECURITY_ATTRIBUTES* security, SIZE_T stackBytes,
                           LPTHREAD_START_ROUTINE entry, void* arg, DWORD flags, DWORD* id) {
  UniqueModule module = ReferenceThisModule();
  if (!module) return nullptr;
  std::unique_ptr<LibraryThreadStart> start(new (std::nothrow)
                                                LibraryThreadStart{entry, arg, std::move(module)});
  if (!start) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const HANDLE thread =
      CreateThread(security, stackBytes, &RunLibraryThread, start.get(), flags, id);
  if (!thread) {
    // The failure's reason outlives the reference given back here.
    const DWORD error = GetLastError();
    start.reset();
    SetLastError(error);
    return nullptr;
  }
  static_cast<void>(start.release());  // the thread owns it now
  return thread;
}

}  // namespace kro
