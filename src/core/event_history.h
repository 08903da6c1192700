// The copies of dispatched event texts that posted window messages point at: each is kept at
// least 5 s, and the newest of each code always stays. A posted text outlives the history, and
// the library: its window may read a message still queued after the library was unloaded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>

namespace kro {

class EventHistory {
 public:
  static constexpr uint32_t kKeepMs = 5000;
  static constexpr int kTextCapacity = 512;

  EventHistory();
  // Releases the records as ReleaseAll does at the current time.
  ~EventHistory();
  EventHistory(const EventHistory&) = delete;
  EventHistory& operator=(const EventHistory&) = delete;

  // Drops the records of code older than kKeepMs at now (but never the last one) and stores a
  // copy of json; answers the stored text, or null for a null text. posted tells that the text
  // is handed to a window.
  const char* Record(int code, const char* json, uint32_t now, bool posted = false);
  size_t Size(int code);
  // Empties the history. Posted texts younger than kKeepMs at now are left in the process heap,
  // which outlives the library, for the windows that may still read them; answers how many.
  size_t ReleaseAll(uint32_t now);

 private:
  // A block of the process heap: this header, then the text and its NUL, sized to the text so
  // that what an unload leaves behind is no more than the texts themselves.
  struct Entry {
    uint32_t stamp;
    bool posted;
    char* Text() { return reinterpret_cast<char*>(this + 1); }
  };

  struct EntryFree {
    void operator()(Entry* entry) const;
  };

  const char* Store(int code, const char* json, uint32_t now, bool posted);
  static bool IsOld(const Entry& entry, uint32_t now);
  static void Free(Entry* entry);

  // mLock guards mRecords. Each record is a block of its own, which stays in place while others
  // are added or dropped, so that a posted pointer stays valid.
  CRITICAL_SECTION mLock;
  std::map<int, std::deque<Entry*>> mRecords;
};

}  // namespace kro
