// The multimedia class scheduler, looked up at run time: stream threads join a task of it when
// the system offers the three functions.
#pragma once

#include <windows.h>

namespace kro {

struct MmcssFunctions {
  BOOL(WINAPI* revert)(HANDLE task) = nullptr;
  HANDLE(WINAPI* join)(LPCSTR task, LPDWORD index) = nullptr;
  BOOL(WINAPI* setPriority)(HANDLE task, int priority) = nullptr;
};

// Loads "Avrt.dll" once and looks the functions up; true when all three are there. Later calls
// answer the first result.
bool LoadMmcss();
// The functions loaded, or all null before LoadMmcss or when it failed.
const MmcssFunctions& Mmcss();
bool MmcssAvailable();

// Joins the calling thread to a scheduler task for its lifetime in scope; nothing without the
// scheduler.
class MmcssTask {
 public:
  explicit MmcssTask(const char* task);
  MmcssTask(const MmcssTask&) = delete;
  MmcssTask& operator=(const MmcssTask&) = delete;
  ~MmcssTask();
  bool Joined() const { return mHandle != nullptr; }
  HANDLE Handle() const { return mHandle; }

 private:
  HANDLE mHandle = nullptr;
};

}  // namespace kro
