#include "core/device_thread.h"

#include "base/thread_slot.h"
#include "core/event_hold.h"

namespace kro {
namespace {

// Non-null on a thread inside a scope.
ThreadSlot gDeviceScope;
char gMarked;

bool OnDeviceThread() {
  return gDeviceScope.Get() != nullptr;
}

}  // namespace

DeviceThreadScope::DeviceThreadScope() : mOuter(gDeviceScope.Get()) {
  gDeviceScope.Set(&gMarked);
}

DeviceThreadScope::~DeviceThreadScope() {
  gDeviceScope.Set(mOuter);
}

bool MayWaitForDeviceThread() {
  return !IsWalkingAnyList() && !OnDeviceThread();
}

}  // namespace kro
