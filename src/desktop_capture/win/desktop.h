// Windows desktops: the one that receives input, the calling thread's, compared by name. Screen
// capture follows the input desktop so that it goes on across a switch to a secure desktop.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace kro {

class DesktopHandle {
 public:
  DesktopHandle(const DesktopHandle&) = delete;
  DesktopHandle& operator=(const DesktopHandle&) = delete;
  ~DesktopHandle();

  // Owned; null when the system refuses.
  static std::unique_ptr<DesktopHandle> OpenInputDesktop();
  // Owned; null (with an error line) when it cannot be opened.
  static std::unique_ptr<DesktopHandle> Open(const std::wstring& name);
  // Not owned: a thread's own desktop is left open.
  static std::unique_ptr<DesktopHandle> GetThreadDesktop();

  bool GetName(std::wstring* name) const;
  // True when both names can be read and are equal.
  bool IsSame(const DesktopHandle& other) const;
  // Assigns this desktop to the calling thread.
  bool SetThreadDesktop() const;
  HDESK Native() const { return mHandle; }

 private:
  DesktopHandle(HDESK handle, bool owned) : mHandle(handle), mOwned(owned) {}

  HDESK mHandle;
  bool mOwned;
};

// Moves the calling thread to another desktop and back again when it goes.
class ThreadDesktopScope {
 public:
  ThreadDesktopScope() : mInitial(DesktopHandle::GetThreadDesktop()) {}
  ThreadDesktopScope(const ThreadDesktopScope&) = delete;
  ThreadDesktopScope& operator=(const ThreadDesktopScope&) = delete;
  ~ThreadDesktopScope() { Revert(); }

  // Against the assigned desktop when there is one, else the initial one.
  bool IsSame(const DesktopHandle& desktop) const;
  bool SetThreadDesktop(std::unique_ptr<DesktopHandle> desktop);
  void Revert();

 private:
  std::unique_ptr<DesktopHandle> mInitial;
  std::unique_ptr<DesktopHandle> mAssigned;
};

}  // namespace kro
