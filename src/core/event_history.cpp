#include "core/event_history.h"

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/lock.h"
#include "base/no_throw.h"

namespace kro {

EventHistory::EventHistory() {
  InitializeCriticalSection(&mLock);
}

EventHistory::~EventHistory() {
  ReleaseAll(timeGetTime());
  DeleteCriticalSection(&mLock);
}

const char* EventHistory::Record(int code, const char* json, uint32_t now, bool posted) {
  PlainLockScope scope(&mLock);
  return NoThrow<const char*>(nullptr,
                              [&]() -> const char* { return Store(code, json, now, posted); });
}

// The signed difference, widened so that a step of 2^31 ms still has a magnitude.
bool EventHistory::IsOld(const Entry& entry, uint32_t now) {
  const int64_t age = static_cast<int32_t>(now - entry.stamp);
  return std::abs(age) >= static_cast<int64_t>(kKeepMs);
}

void EventHistory::Free(Entry* entry) {
  HeapFree(GetProcessHeap(), 0, entry);
}

void EventHistory::EntryFree::operator()(Entry* entry) const {
  Free(entry);
}

const char* EventHistory::Store(int code, const char* json, uint32_t now, bool posted) {
  std::deque<Entry*>& queue = mRecords[code];
  while (queue.size() > 1 && IsOld(*queue.front(), now)) {
    Free(queue.front());
    queue.pop_front();
  }
  if (!json) return nullptr;
  const size_t length = strnlen(json, kTextCapacity - 1);
  // The process heap, not the runtime's: a posted text must outlive this copy of the library.
  std::unique_ptr<Entry, EntryFree> record(
      static_cast<Entry*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Entry) + length + 1)));
  if (!record) return nullptr;
  record->stamp = now;
  record->posted = posted;
  std::memcpy(record->Text(), json, length);
  record->Text()[length] = '\0';
  queue.push_back(record.get());
  return record.release()->Text();
}

size_t EventHistory::Size(int code) {
  PlainLockScope scope(&mLock);
  const auto found = mRecords.find(code);
  return found == mRecords.end() ? 0 : found->second.size();
}

size_t EventHistory::ReleaseAll(uint32_t now) {
  PlainLockScope scope(&mLock);
  size_t left = 0;
  for (auto& [code, queue] : mRecords) {
    for (Entry* record : queue) {
      if (record->posted && !IsOld(*record, now)) {
        ++left;
      } else {
        Free(record);
      }
    }
  }
  mRecords.clear();
  return left;
}

}  // namespace kro
