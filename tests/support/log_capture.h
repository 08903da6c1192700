// Collects the library's log lines through the exported log callback.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/slim_mutex.h"

namespace kro::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Contains(const std::string& text) const;
  int Count(const std::string& text) const;
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  static void Receive(int level, const char* text);
  mutable SlimMutex mMutex;
  std::vector<std::string> mLines;
};

}  // namespace kro::test
