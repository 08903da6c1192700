// The five process-wide callback lists. Fan-outs hold the shared side of their list's lock for
// the whole walk; adds and removes take the exclusive side, so a remove returns only after every
// running call of that list has finished. Events raised during a walk wait until it has let go
// of the lock.
#pragma once

#include "base/lock.h"
#include "core/callback_kind.h"
#include "core/event_hold.h"
#include "kro/kro.h"

namespace kro {

using OrientationCallback = void (*)(void* user, const void* record);

struct CallbackNode {
  void* user;
  void* function;
  CallbackNode* next;
};

// 0; -1 for a null function or when no node could be allocated (the list stays as it was).
int AddCallback(CallbackKind kind, void* user, void* function);
int RemoveCallback(CallbackKind kind, void* user);

// Calls visit(user, function) for each node in registration order under the shared lock, until
// visit answers false. The thread counts as walking the list meanwhile (IsWalking).
template <typename Visit>
void ForEachCallback(CallbackKind kind, Visit&& visit);

ReadWriteLock& CallbackListLock(CallbackKind kind);
CallbackNode* CallbackListHead(CallbackKind kind);

template <typename Visit>
void ForEachCallback(CallbackKind kind, Visit&& visit) {
  EventHold hold(kind);  // ends after the guard
  SharedLockGuard guard(CallbackListLock(kind));
  for (CallbackNode* node = CallbackListHead(kind); node; node = node->next) {
    if (!visit(node->user, node->function)) break;
  }
}

// Hands an orientation record to every callback of the orientation list.
void FanOutOrientation(const void* record);

// The one playout filter of the process.
KroAudioOutputFilter GetAudioOutputFilter();

}  // namespace kro
