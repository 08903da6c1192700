// One pointer per thread, kept in the system's thread-local storage. The C++ runtime's own
// thread-locals would give every device and host thread that touches one a record of the
// threads runtime, which outlives an unload of the library.
#pragma once

#include <windows.h>

namespace kro {

class ThreadSlot {
 public:
  ThreadSlot() : mIndex(TlsAlloc()) {}
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  ~ThreadSlot() {
    if (Usable()) TlsFree(mIndex);
  }

  // Null on a thread that set nothing, and whenever the system had no slot to give.
  void* Get() const { return Usable() ? TlsGetValue(mIndex) : nullptr; }
  bool Set(void* value) { return Usable() && TlsSetValue(mIndex, value); }

 private:
  bool Usable() const { return mIndex != TLS_OUT_OF_INDEXES; }

  const DWORD mIndex;
};

}  // namespace kro
