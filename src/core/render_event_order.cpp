#include "core/render_event_order.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <string>

#include "base/lock.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/event_hold.h"
#include "core/events.h"

namespace kro {
namespace {

struct Announcement {
  uint64_t ticket = 0;
  void* window = nullptr;
  std::string id;
  int pending = 0;                   // events 26 of this channel on their way
  std::deque<EventHold::Held> held;  // what came up meanwhile, in order
};

class AnnouncementTable {
 public:
  uint64_t Begin(void* window, const char* id) {
    CritSectionGuard guard(mLock);
    return NoThrow(uint64_t{0}, [&] {
      Announcement* entry = Find(window, id);
      if (!entry) {
        entry = &mEntries.emplace_back();
        entry->ticket = ++mLastTicket;
        entry->window = window;
        entry->id = id;
      }
      ++entry->pending;
      return entry->ticket;
    });
  }

  // One 26 less on its way; answers the next event that may now go out, in *event.
  bool TakeNext(uint64_t ticket, bool finishing, EventHold::Held* event) {
    CritSectionGuard guard(mLock);
    const auto entry = std::find_if(mEntries.begin(), mEntries.end(),
                                    [&](const Announcement& a) { return a.ticket == ticket; });
    if (entry == mEntries.end()) return false;
    if (finishing) --entry->pending;
    if (entry->pending > 0) return false;
    if (entry->held.empty()) {
      mEntries.erase(entry);
      return false;
    }
    *event = entry->held.front();
    entry->held.pop_front();
    return true;
  }

  bool Keep(void* window, const char* id, int code, const char* text, int length) {
    CritSectionGuard guard(mLock);
    Announcement* entry = Find(window, id);
    if (!entry) return false;
    const bool kept = NoThrow(false, [&] {
      EventHold::Held& event = entry->held.emplace_back();
      event.code = code;
      event.length = std::clamp(length, 0, static_cast<int>(sizeof event.text) - 1);
      std::memcpy(event.text, text, static_cast<size_t>(event.length));
      event.text[event.length] = '\0';
      return true;
    });
    // Raising it now could overtake the 26; the event is lost, not the order.
    if (!kept) LogError("event %d dropped", code);
    return true;
  }

 private:
  Announcement* Find(void* window, const char* id) {
    for (Announcement& entry : mEntries) {
      if (entry.window == window && entry.id == id) return &entry;
    }
    return nullptr;
  }

  CriticalSection mLock;  // guards everything below; no listener runs under it
  std::list<Announcement> mEntries;
  uint64_t mLastTicket = 0;
};

AnnouncementTable gAnnouncements;

}  // namespace

uint64_t BeginRenderReceived(void* window, const char* id) {
  if (!id) return 0;
  return gAnnouncements.Begin(window, id);
}

void EndRenderReceived(uint64_t ticket) {
  if (ticket == 0) return;
  EventHold::Held event;
  // Each one is taken out before it is raised, and the entry stays until the last has gone, so
  // that a 28 coming up meanwhile still waits behind the 27 being raised.
  for (bool finishing = true; gAnnouncements.TakeNext(ticket, finishing, &event);
       finishing = false) {
    detail::RaiseText(true, event.code, event.text, event.length);
  }
}

bool WaitBehindRenderReceived(void* window, const char* id, int code, const char* text,
                              int length) {
  if (!id) return false;
  return gAnnouncements.Keep(window, id, code, text, length);
}

}  // namespace kro
