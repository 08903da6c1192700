#include "core/callback_list.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "core/core_locks.h"
#include "core/locks_internal.h"

namespace kro {
namespace {

// Each head is guarded by its list's lock.
CallbackNode* gHeads[kCallbackKindCount] = {};
std::atomic<KroAudioOutputFilter> gOutputFilter{nullptr};

int Index(CallbackKind kind) {
  return static_cast<int>(kind);
}

}  // namespace

ReadWriteLock& CallbackListLock(CallbackKind kind) {
  return *gCallbackListLocks[Index(kind)];
}
CallbackNode* CallbackListHead(CallbackKind kind) {
  return gHeads[Index(kind)];
}

int AddCallback(CallbackKind kind, void* user, void* function) {
  // A fan-out calls every node; a node without a function would be a call through null.
  if (!function) {
    LogError("null param");
    return -1;
  }
  auto* node = static_cast<CallbackNode*>(std::malloc(sizeof(CallbackNode)));
  if (!node) return -1;
  *node = CallbackNode{user, function, nullptr};
  ExclusiveLockGuard guard(CallbackListLock(kind));
  CallbackNode** tail = &gHeads[Index(kind)];
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return 0;
}

int RemoveCallback(CallbackKind kind, void* user) {
  ExclusiveLockGuard guard(CallbackListLock(kind));
  CallbackNode** link = &gHeads[Index(kind)];
  while (CallbackNode* node = *link) {
    if (node->user == user) {
      *link = node->next;
      std::free(node);
    } else {
      link = &node->next;
    }
  }
  return 0;
}

void FanOutOrientation(const void* record) {
  ForEachCallback(CallbackKind::kOrientation, [record](void* user, void* function) {
    reinterpret_cast<OrientationCallback>(function)(user, record);
    return true;
  });
}

KroAudioOutputFilter GetAudioOutputFilter() {
  return gOutputFilter.load();
}

}  // namespace kro

using kro::CallbackKind;

extern "C" {

int Kro_VideoCaptureAddCallback(void* user, KroVideoCaptureCallback fn) {
  return kro::AddCallback(CallbackKind::kVideoCapture, user, reinterpret_cast<void*>(fn));
}
int Kro_VideoCaptureRemoveCallback(void* user) {
  return kro::RemoveCallback(CallbackKind::kVideoCapture, user);
}
int Kro_AudioOutputAddCallback(void* user, KroAudioOutputCallback fn) {
  return kro::AddCallback(CallbackKind::kAudioOutput, user, reinterpret_cast<void*>(fn));
}
int Kro_AudioOutputRemoveCallback(void* user) {
  return kro::RemoveCallback(CallbackKind::kAudioOutput, user);
}
int Kro_AudioInputAddCallback(void* user, KroAudioInputCallback fn) {
  return kro::AddCallback(CallbackKind::kAudioInput, user, reinterpret_cast<void*>(fn));
}
int Kro_AudioInputRemoveCallback(void* user) {
  return kro::RemoveCallback(CallbackKind::kAudioInput, user);
}
int Kro_VideoRenderAddCallback(void* user, KroVideoRenderCallback fn) {
  return kro::AddCallback(CallbackKind::kVideoRender, user, reinterpret_cast<void*>(fn));
}
int Kro_VideoRenderRemoveCallback(void* user) {
  return kro::RemoveCallback(CallbackKind::kVideoRender, user);
}
KroAudioOutputFilter Kro_AudioOutputSetFilter(KroAudioOutputFilter fn) {
  kro::gOutputFilter.store(fn);
  return fn;
}

}  // extern "C"
