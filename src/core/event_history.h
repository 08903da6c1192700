// The copies of dispatched event texts that posted window messages point at: each is kept at
// least 5 s, and the newest of each code always stays.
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
  ~EventHistory();
  EventHistory(const EventHistory&) = delete;
  EventHistory& operator=(const EventHistory&) = delete;

  // Drops the records of code older than kKeepMs at now (but never the last one) and stores a
  // copy of json; answers the stored text, or null for a null text.
  const char* Record(int code, const char* json, uint32_t now);
  size_t Size(int code);

 private:
  const char* Store(int code, const char* json, uint32_t now);

  struct Entry {
    uint32_t stamp;
    char text[kTextCapacity];
  };
  // mLock guards mRecords. Records live in deques, which keep the other records in place when
  // one is added or dropped, so that a posted pointer stays valid.
  CRITICAL_SECTION mLock;
  std::map<int, std::deque<Entry>> mRecords;
};

}  // namespace kro
