#include "core/device_thread.h"

#include <cstdint>

#include "base/thread_slot.h"
#include "core/event_hold.h"

namespace kro {
namespace {

// How many scopes are open on each thread, kept as the slot's pointer value.
ThreadSlot gDeviceScopes;

uintptr_t OpenScopes() {
  return reinterpret_cast<uintptr_t>(gDeviceScopes.Get());
}

}  // namespace

DeviceThreadScope::DeviceThreadScope() {
  gDeviceScopes.Set(reinterpret_cast<void*>(OpenScopes() + 1));
}

DeviceThreadScope::~DeviceThreadScope() {
  const uintptr_t open = OpenScopes();
  if (open > 0) gDeviceScopes.Set(reinterpret_cast<void*>(open - 1));
}

bool OnDeviceThread() {
  return OpenScopes() > 0;
}

bool MayWaitForDeviceThread() {
  return !IsWalkingAnyList() && !OnDeviceThread();
}

}  // namespace kro
