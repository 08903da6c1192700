// Collects the log lines of library code linked into the test (not the DLL's).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace kro::test {

// Routes library log lines into one static list from construction to destruction, so that a test
// can search it for expected text. List and mutex are shared by all instances and the lines
// outlive the object, so call Clear before relying on a line being new.
class InternalLog {
 public:
  InternalLog() { SetLogCallback(&Receive); }
  ~InternalLog() { SetLogCallback(nullptr); }
  InternalLog(const InternalLog&) = delete;
  InternalLog& operator=(const InternalLog&) = delete;

  bool Contains(const std::string& text) const {
    std::lock_guard lock(Mutex());
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard lock(Mutex());
    Lines().clear();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Receive(int, const char* text) {
    std::lock_guard lock(Mutex());
    Lines().push_back(text);
  }
};

}  // namespace kro::test
