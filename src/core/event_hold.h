// Listener events and end-of-stream pushes raised while a thread walks a callback list wait
// until that thread has let go of every list: a listener may then add and remove callbacks of any
// list and push media, and an end-of-stream goes through the render or input list, each of which
// under the list's shared lock held by this very thread would queue behind a waiting writer and
// wait for itself.
#pragma once

#include <vector>

#include "core/callback_kind.h"

namespace kro {

// Put before the lock guard of a fan-out (with the list it walks) or of a draw, a surface query
// or a render pass (without one), so that it ends after the lock is released. The outermost hold
// of a thread carries out what was held, in the order held: events through the listener words as
// they are then, pushes as they were handed over. Nested holds leave them to it.
class EventHold {
 public:
  EventHold();
  explicit EventHold(CallbackKind walked);
  EventHold(const EventHold&) = delete;
  EventHold& operator=(const EventHold&) = delete;
  ~EventHold();

  using Push = void (*)(void* context, const char* id);
  struct Held {
    int code;       // the event's code, or 0 for a push
    Push push;      // for a push
    void* context;  // for a push
    int length;
    char text[512];  // the event's text, or the pushed id
  };
  struct Record {
    std::vector<Held> held;  // allocates only when something is held
    unsigned walking = 0;    // a bit per callback list this thread walks
  };

 private:
  bool mOutermost = false;
  unsigned mWalkBit = 0;  // the list bit this hold set, or 0
  Record mRecord;         // used by the outermost hold only
};

// Keeps a finished event text for the thread's outermost hold; false when the thread holds
// nothing, and the caller raises the event at once.
bool HoldEvent(int code, const char* text, int length);

enum class HeldPush {
  kNotWalking,  // the thread walks no list: the caller pushes at once
  kHeld,        // kept for the thread's outermost hold
  kDropped,     // the thread walks a list, but there was no memory to keep it: it is lost
};

// Keeps push(context, id) for the thread's outermost hold when the thread walks any callback
// list. The context must live until the hold carries the push out.
HeldPush HoldPushInsideWalk(EventHold::Push push, void* context, const char* id);

// Keeps push(context, id) for the thread's outermost hold, after what it holds already; false
// when the thread holds nothing or the push could not be kept, and the caller goes on without it.
bool HoldPush(EventHold::Push push, void* context, const char* id);

// Whether the calling thread is inside a walk of any callback list (a callback of it runs on this
// thread, or the walk waits for its lock).
bool IsWalkingAnyList();

}  // namespace kro
