#include "core/event_hold.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/no_throw.h"
#include "base/thread_slot.h"
#include "core/events.h"

namespace kro {
namespace {

// The events of the outermost hold of each thread, null where no hold is open.
ThreadSlot gHeld;

}  // namespace

EventHold::EventHold() {
  if (gHeld.Get()) return;
  // Without a slot the thread holds nothing and events go out at once, as before any hold.
  mOutermost = gHeld.Set(&mEvents);
}

EventHold::~EventHold() {
  if (!mOutermost) return;
  // Cleared first: what these listeners push opens holds of its own.
  gHeld.Set(nullptr);
  for (const Event& event : mEvents) {
    const KroEventListener listener = detail::ListenerFor(event.code);
    if (!listener) continue;
    // A destructor must not throw; the dispatcher behind the word is the library's own code.
    NoThrow(0, [&] { return listener(event.code, event.text, event.length); });
  }
}

bool HoldEvent(int code, const char* text, int length) {
  auto* held = static_cast<std::vector<EventHold::Event>*>(gHeld.Get());
  if (!held) return false;
  const bool kept = NoThrow(false, [&] {
    EventHold::Event& event = held->emplace_back();
    event.code = code;
    event.length = std::clamp(length, 0, static_cast<int>(sizeof event.text) - 1);
    std::memcpy(event.text, text, static_cast<size_t>(event.length));
    event.text[event.length] = '\0';
    return true;
  });
  // Raising it here instead could wait for this very thread; the event is lost, not the call.
  if (!kept) LogError("event %d dropped", code);
  return true;
}

}  // namespace kro
