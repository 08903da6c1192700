#include "support/event_recorder.h"

#include <atomic>

namespace kro::test {
namespace {

std::atomic<EventRecorder*> gActive{nullptr};

}  // namespace

EventRecorder::EventRecorder() {
  gActive = this;
}
EventRecorder::~EventRecorder() {
  gActive = nullptr;
}

int EventRecorder::Listener(int code, const char* json, int length) {
  EventRecorder* self = gActive.load();
  if (!self) return 0;
  std::lock_guard lock(self->mMutex);
  self->mEvents.push_back({code, json ? json : "", length});
  return self->mResult;
}

std::vector<RecordedEvent> EventRecorder::Events() const {
  std::lock_guard lock(mMutex);
  return mEvents;
}

std::vector<RecordedEvent> EventRecorder::Events(int code) const {
  std::lock_guard lock(mMutex);
  std::vector<RecordedEvent> matching;
  for (const RecordedEvent& event : mEvents) {
    if (event.code == code) matching.push_back(event);
  }
  return matching;
}

void EventRecorder::Clear() {
  std::lock_guard lock(mMutex);
  mEvents.clear();
}

}  // namespace kro::test
