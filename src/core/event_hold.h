// Listener events raised while a thread walks a callback list wait until that thread has let go
// of every list: a listener may then add and remove callbacks of any list and push media, which
// under the list's shared lock would wait for itself.
#pragma once

#include <vector>

namespace kro {

// Put before the lock guard of a fan-out, so that it ends after the lock is released. The
// outermost hold of a thread raises what was held, in the order raised, through the listener
// words as they are then; nested holds leave the events to it.
class EventHold {
 public:
  EventHold();
  EventHold(const EventHold&) = delete;
  EventHold& operator=(const EventHold&) = delete;
  ~EventHold();

  struct Event {
    int code;
    int length;
    char text[512];
  };

 private:
  bool mOutermost = false;
  std::vector<Event> mEvents;  // allocates only when an event is held
};

// Keeps a finished event text for the thread's outermost hold; false when the thread holds
// nothing, and the caller raises the event at once.
bool HoldEvent(int code, const char* text, int length);

}  // namespace kro
