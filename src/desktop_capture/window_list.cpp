#include "desktop_capture/window_list.h"

#include <windows.h>

#include "base/no_throw.h"
#include "base/system.h"
#include "desktop_capture/win/os_version.h"

namespace kro {
namespace {

constexpr UINT kHungWindowTimeoutMs = 50;
constexpr int kTitleCapacity = 500;

struct Enumeration {
  std::vector<WindowSource> windows;
  bool windows8OrLater;
};

bool InThisProcess(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// A window of this process is asked for its title by a message, which would wait for ever on a
// thread that hangs; a check that the thread answers, made first, cannot help, since the thread
// may stop answering right after it. The title is therefore asked for with the time-out itself,
// and a window that does not answer in time has none. Other processes' titles are read without
// a message.
int ReadTitle(HWND window, bool own, wchar_t (&title)[kTitleCapacity]) {
  title[0] = L'\0';
  if (!own) return GetWindowTextW(window, title, kTitleCapacity);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, kTitleCapacity, reinterpret_cast<LPARAM>(title),
                           SMTO_ABORTIFHUNG, kHungWindowTimeoutMs, &copied)) {
    return 0;
  }
  title[kTitleCapacity - 1] = L'\0';
  return static_cast<int>(copied);
}

BOOL AddIfCapturable(HWND window, Enumeration& enumeration) {
  if (IsIconic(window) || !IsWindowVisible(window)) return TRUE;
  const bool own = InThisProcess(window);
  wchar_t title[kTitleCapacity];
  if (ReadTitle(window, own, title) <= 0) return TRUE;
  const bool appWindow = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0;
  if (GetWindow(window, GW_OWNER) && !appWindow) return TRUE;
  // A window whose thread does not answer would block every later capture of it.
  if (!own && !WindowAnswers(window, kHungWindowTimeoutMs)) return TRUE;
  wchar_t className[256];
  const int classLength = GetClassNameW(window, className, 256);
  if (classLength < 1 || !IsCapturableWindowClass({className, static_cast<size_t>(classLength)},
                                                  enumeration.windows8OrLater)) {
    return TRUE;
  }
  std::string utf8 = WideToUtf8String(title);
  if (utf8.empty()) return TRUE;
  enumeration.windows.push_back({window, std::move(utf8)});
  return TRUE;
}

// Nothing may unwind through the system's enumeration: a list that cannot be built ends it, and
// the enumeration then counts as failed.
BOOL CALLBACK EnumCapturableWindow(HWND window, LPARAM param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the enumeration hands its context on as a number
  auto& enumeration = *reinterpret_cast<Enumeration*>(param);
  return NoThrow(FALSE, [&] { return AddIfCapturable(window, enumeration); });
}

}  // namespace

bool WindowAnswers(HWND window, unsigned timeoutMs) {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &answer) != 0;
}

bool IsCapturableWindowClass(std::wstring_view className, bool windows8OrLater) {
  if (className == L"Progman" || className == L"Button") return false;
  if (!windows8OrLater) return true;
  return className != L"ApplicationFrameWindow" && className != L"Windows.UI.Core.CoreWindow" &&
         className != L"Windows.UI.Core.CoreFramedWindow";
}

bool ListCapturableWindows(std::vector<WindowSource>* windows) {
  Enumeration enumeration{{}, IsWindows8OrLater()};
  if (!EnumWindows(EnumCapturableWindow, reinterpret_cast<LPARAM>(&enumeration))) return false;
  *windows = std::move(enumeration.windows);
  return true;
}

}  // namespace kro
