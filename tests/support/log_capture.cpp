/*
 * Keeps the library's log lines in the one LogCapture that gActive points to, since the callback
 * gets no user pointer to find its object by. The constructor sets gActive before it registers
 * Receive, and the destructor unregisters before clearing it.
 */
#include "support/log_capture.h"

#include <atomic>

#include "kro/kro.h"

namespace kro::test {
namespace {

std::atomic<LogCapture*> gActive{nullptr};

}  // namespace

LogCapture::LogCapture() {
  gActive = this;
  Kro_LogSetCallback(&LogCapture::Receive);
}

LogCapture::~LogCapture() {
  Kro_LogSetCallback(nullptr);
  gActive = nullptr;
}

void LogCapture::Receive(int level, const char* text) {
  LogCapture* self = gActive.load();
  if (!self) return;
  std::lock_guard lock(self->mMutex);
  // Level 2 with text "abc" is kept as "2:abc", so a search can include the level.
  self->mLines.push_back(std::to_string(level) + ":" + text);
}

bool LogCapture::Contains(const std::string& text) const {
  return Count(text) > 0;
}

int LogCapture::Count(const std::string& text) const {
  std::lock_guard lock(mMutex);
  int count = 0;
  for (const std::string& line : mLines) count += line.find(text) != std::string::npos;
  return count;
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mMutex);
  return mLines;
}

void LogCapture::Clear() {
  std::lock_guard lock(mMutex);
  mLines.clear();
}

}  // namespace kro::test
