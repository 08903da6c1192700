// Waiting for a kernel object without blocking the calling thread's windows.
#pragma once

#include <windows.h>

#include <cstdint>

namespace kro {

// Waits without a time limit, dispatching the messages other threads send to this thread's
// windows, so that a thread waiting on one of them can finish.
inline void WaitServingSentMessages(HANDLE object) {
  while (MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_SENDMESSAGE) ==
         WAIT_OBJECT_0 + 1) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// Waits up to ms for the object, dispatching every message of the calling thread meanwhile: a
// thread that owns windows must serve them, or whoever sends to them (a broadcast, another thread)
// waits for it. A wait of 0 or less only serves what is queued. Answers whether the object was
// signalled.
inline bool WaitServingMessages(HANDLE object, int64_t ms) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(ms > 0 ? ms : 0);
  while (true) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    const DWORD result = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_OBJECT_0 + 1) return false;
  }
}

}  // namespace kro
