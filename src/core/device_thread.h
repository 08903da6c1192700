// Threads that carry a device's media: a screen or window source's capture thread, a camera's
// streaming thread while it hands a frame on, a render thread. Callbacks and listeners that run
// on one may push into any entry point, so such a thread may need every callback list; and two
// of them whose listeners stop each other's sources would wait for each other for good.
#pragma once

namespace kro {

// Marks the calling thread as a device thread for the scope's life; scopes nest.
class DeviceThreadScope {
 public:
  DeviceThreadScope();
  DeviceThreadScope(const DeviceThreadScope&) = delete;
  DeviceThreadScope& operator=(const DeviceThreadScope&) = delete;
  ~DeviceThreadScope();

 private:
  void* mOuter;  // what an outer scope set, restored at the end
};

// Whether the calling thread may wait for a device thread to end: not inside a walk of any
// callback list (the device thread may be queued for that list behind a host waiting to add a
// callback, which waits for this walk), and not on a device thread itself. A stop that may not
// wait lets the device's thread end on its own instead.
bool MayWaitForDeviceThread();

}  // namespace kro
