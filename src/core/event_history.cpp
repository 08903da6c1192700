#include "core/event_history.h"

#include <cstdlib>
#include <cstring>

#include "base/lock.h"
#include "base/no_throw.h"

namespace kro {

EventHistory::EventHistory() {
  InitializeCriticalSection(&mLock);
}
EventHistory::~EventHistory() {
  DeleteCriticalSection(&mLock);
}

const char* EventHistory::Record(int code, const char* json, uint32_t now) {
  PlainLockScope scope(&mLock);
  return NoThrow<const char*>(nullptr, [&]() -> const char* { return Store(code, json, now); });
}

const char* EventHistory::Store(int code, const char* json, uint32_t now) {
  std::deque<Entry>& queue = mRecords[code];
  while (queue.size() > 1) {
    // The signed difference, widened so that a step of 2^31 ms still has a magnitude.
    const int64_t age = static_cast<int32_t>(now - queue.front().stamp);
    if (std::abs(age) < static_cast<int64_t>(kKeepMs)) break;
    queue.pop_front();
  }
  if (!json) return nullptr;
  Entry& record = queue.emplace_back();
  std::memset(&record, 0, sizeof record);
  record.stamp = now;
  std::strncpy(record.text, json, kTextCapacity - 1);
  return record.text;
}

size_t EventHistory::Size(int code) {
  PlainLockScope scope(&mLock);
  const auto found = mRecords.find(code);
  return found == mRecords.end() ? 0 : found->second.size();
}

}  // namespace kro
