// Records listener events delivered to a listener function.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/slim_mutex.h"

namespace kro::test {

struct RecordedEvent {
  int code;
  std::string json;
  int length;
};

class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // The function to install as a listener; it answers result.
  static int Listener(int code, const char* json, int length);
  void SetResult(int result) { mResult = result; }

  std::vector<RecordedEvent> Events() const;
  std::vector<RecordedEvent> Events(int code) const;
  void Clear();

 private:
  mutable SlimMutex mMutex;
  std::vector<RecordedEvent> mEvents;
  int mResult = 7;
};

}  // namespace kro::test
