// Collects the trace lines that the device code's warnings and errors become, for tests that
// link the library's folders directly.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"

namespace kro::test {

class TraceLines : public TraceCallback {
 public:
  TraceLines() {
    AcquireTraceCore();
    InstallTraceCallback(this);
  }
  ~TraceLines() override {
    InstallTraceCallback(nullptr);
    ReleaseTraceCore();
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  void OnTrace(int, const char* line, int) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.emplace_back(line);
  }
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(std::count_if(mLines.begin(), mLines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

}  // namespace kro::test
