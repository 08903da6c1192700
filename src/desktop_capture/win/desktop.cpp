#include "desktop_capture/win/desktop.h"

#include <vector>

#include "base/stream_log.h"
#include "base/system.h"

namespace kro {
namespace {

constexpr ACCESS_MASK kInputDesktopAccess = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;
constexpr ACCESS_MASK kNamedDesktopAccess =
    GENERIC_WRITE | DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU |
    DESKTOP_HOOKCONTROL | DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP;

}  // namespace

DesktopHandle::~DesktopHandle() {
  if (mOwned && !CloseDesktop(mHandle)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError) << "Failed to close the owned desktop handle: " << error;
  }
}

std::unique_ptr<DesktopHandle> DesktopHandle::OpenInputDesktop() {
  HDESK handle = ::OpenInputDesktop(0, FALSE, kInputDesktopAccess);
  if (!handle) return nullptr;
  return std::unique_ptr<DesktopHandle>(new DesktopHandle(handle, true));
}

std::unique_ptr<DesktopHandle> DesktopHandle::Open(const std::wstring& name) {
  HDESK handle = OpenDesktopW(name.c_str(), 0, FALSE, kNamedDesktopAccess);
  if (!handle) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError)
        << "Failed to open the desktop '" << WideToUtf8String(name.c_str()) << "': " << error;
    return nullptr;
  }
  return std::unique_ptr<DesktopHandle>(new DesktopHandle(handle, true));
}

std::unique_ptr<DesktopHandle> DesktopHandle::GetThreadDesktop() {
  HDESK handle = ::GetThreadDesktop(GetCurrentThreadId());
  if (!handle) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError)
        << "Failed to retrieve the handle of the desktop assigned to the current thread: " << error;
    return nullptr;
  }
  return std::unique_ptr<DesktopHandle>(new DesktopHandle(handle, false));
}

bool DesktopHandle::GetName(std::wstring* name) const {
  if (!mHandle) return false;
  DWORD bytes = 0;
  // The size query is expected to fail for want of a buffer; anything else gives no name.
  if (GetUserObjectInformationW(mHandle, UOI_NAME, nullptr, 0, &bytes) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) {
    return false;
  }
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1);
  if (!GetUserObjectInformationW(mHandle, UOI_NAME, buffer.data(), bytes, &bytes)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError) << "Failed to query the desktop name: " << error;
    return false;
  }
  name->assign(buffer.data());
  return true;
}

bool DesktopHandle::IsSame(const DesktopHandle& other) const {
  std::wstring mine;
  std::wstring theirs;
  return GetName(&mine) && other.GetName(&theirs) && mine == theirs;
}

bool DesktopHandle::SetThreadDesktop() const {
  if (!::SetThreadDesktop(mHandle)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError)
        << "Failed to assign the desktop to the current thread: " << error;
    return false;
  }
  return true;
}

bool ThreadDesktopScope::IsSame(const DesktopHandle& desktop) const {
  const DesktopHandle* current = mAssigned ? mAssigned.get() : mInitial.get();
  return current && current->IsSame(desktop);
}

bool ThreadDesktopScope::SetThreadDesktop(std::unique_ptr<DesktopHandle> desktop) {
  Revert();
  if (mInitial && mInitial->IsSame(*desktop)) return true;
  if (!desktop->SetThreadDesktop()) return false;
  mAssigned = std::move(desktop);
  return true;
}

void ThreadDesktopScope::Revert() {
  if (!mAssigned) return;
  if (mInitial) mInitial->SetThreadDesktop();
  mAssigned.reset();
}

}  // namespace kro
