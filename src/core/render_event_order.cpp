#include "core/render_event_order.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <string>

#include "base/lock.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "base/unique_handle.h"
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
  const void* owner = nullptr;       // the renderer whose events are held
  UniqueKernelHandle wake;           // a copy of its thread's wake event, if it has one
  bool released = false;             // every 26 is out: the renderer's thread raises what is held
};

using Entries = std::list<Announcement>;

// Which thread raises the events held behind an entry once its last 26 is out.
enum class Release { kNothingHeld, kRendererThread, kThisThread };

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
      entry->released = false;
      return entry->ticket;
    });
  }

  Release Finish(uint64_t ticket) {
    CritSectionGuard guard(mLock);
    const auto entry = ByTicket(ticket);
    if (entry == mEntries.end()) return Release::kNothingHeld;
    if (--entry->pending > 0) return Release::kNothingHeld;
    if (entry->held.empty()) {
      mEntries.erase(entry);
      return Release::kNothingHeld;
    }
    if (!entry->wake) return Release::kThisThread;
    entry->released = true;
    SetEvent(entry->wake.Get());
    return Release::kRendererThread;
  }

  // The next held event of the entry of ticket once its every 26 is out; the entry goes with its
  // last event, so that one coming up meanwhile still waits behind those being raised.
  bool TakeNext(uint64_t ticket, EventHold::Held* event) {
    CritSectionGuard guard(mLock);
    return TakeFrom(ByTicket(ticket), event);
  }

  // The same for the released entries of owner, first to last.
  bool TakeReleased(const void* owner, EventHold::Held* event) {
    CritSectionGuard guard(mLock);
    for (;;) {
      const auto entry =
          std::find_if(mEntries.begin(), mEntries.end(), [owner](const Announcement& a) {
            return a.owner == owner && a.released && a.pending == 0;
          });
      if (entry == mEntries.end()) return false;
      // An entry with nothing left is erased, and the search goes on.
      if (TakeFrom(entry, event)) return true;
    }
  }

  bool Keep(void* window, const char* id, int code, const char* text, int length, const void* owner,
            HANDLE wake) {
    CritSectionGuard guard(mLock);
    Announcement* entry = Find(window, id);
    if (!entry) return false;
    const bool kept = NoThrow(false, [&] {
      EventHold::Held& event = entry->held.emplace_back();
      event.code = code;
      event.length = std::clamp(length, 0, static_cast<int>(sizeof event.text) - 1);
      std::memcpy(event.text, text, static_cast<size_t>(event.length));
      event.text[event.length] = '\0';
      event.ticket = 0;
      return true;
    });
    // Raising it now could overtake the 26; the event is lost, not the order.
    if (!kept) LogError("event %d dropped", code);
    // A window may have taken a new renderer since: the held events are raised by the newest.
    if (entry->owner != owner) {
      entry->owner = owner;
      entry->wake.Reset(CopyHandle(wake));
    }
    return true;
  }

  void Forget(const void* owner) {
    CritSectionGuard guard(mLock);
    mEntries.remove_if([owner](const Announcement& entry) { return entry.owner == owner; });
  }

 private:
  static HANDLE CopyHandle(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle && !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0,
                                   FALSE, DUPLICATE_SAME_ACCESS)) {
      // The events then go out on the thread that raises the 26.
      LogError("render events not handed to the render thread %lu", GetLastError());
    }
    return copy;
  }

  Announcement* Find(void* window, const char* id) {
    for (Announcement& entry : mEntries) {
      if (entry.window == window && entry.id == id) return &entry;
    }
    return nullptr;
  }

  Entries::iterator ByTicket(uint64_t ticket) {
    return std::find_if(mEntries.begin(), mEntries.end(),
                        [&](const Announcement& entry) { return entry.ticket == ticket; });
  }

  bool TakeFrom(Entries::iterator entry, EventHold::Held* event) {
    if (entry == mEntries.end() || entry->pending > 0) return false;
    if (entry->held.empty()) {
      mEntries.erase(entry);
      return false;
    }
    *event = entry->held.front();
    entry->held.pop_front();
    return true;
  }

  CriticalSection mLock;  // guards everything below; no listener runs under it
  Entries mEntries;
  uint64_t mLastTicket = 0;
};

AnnouncementTable gAnnouncements;

}  // namespace

uint64_t BeginRenderReceived(void* window, const char* id) {
  if (!id) return 0;
  return gAnnouncements.Begin(window, id);
}

void EndRenderReceived(uint64_t ticket) {
  if (ticket == 0 || gAnnouncements.Finish(ticket) != Release::kThisThread) return;
  EventHold::Held event;
  while (gAnnouncements.TakeNext(ticket, &event)) {
    detail::RaiseText(true, event.code, event.text, event.length);
  }
}

bool WaitBehindRenderReceived(void* window, const char* id, int code, const char* text, int length,
                              const void* owner, HANDLE wake) {
  if (!id) return false;
  return gAnnouncements.Keep(window, id, code, text, length, owner, wake);
}

void RaiseReleasedRenderEvents(const void* owner) {
  EventHold::Held event;
  while (gAnnouncements.TakeReleased(owner, &event)) {
    detail::RaiseText(false, event.code, event.text, event.length);
  }
}

void ForgetRenderEvents(const void* owner) {
  gAnnouncements.Forget(owner);
}

}  // namespace kro
