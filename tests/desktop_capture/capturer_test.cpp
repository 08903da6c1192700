// The capturers against real GDI windows, screens, desktops and cursors.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_handle.h"
#include "desktop_capture/capture_region.h"
#include "desktop_capture/mouse_cursor_monitor_win.h"
#include "desktop_capture/win/desktop.h"
#include "desktop_capture/win/screen_capturer_win_gdi.h"
#include "desktop_capture/win/screen_capturer_win_magnifier.h"
#include "desktop_capture/win/screen_geometry.h"
#include "desktop_capture/win/window_geometry.h"
#include "desktop_capture/window_capturer_win.h"
#include "desktop_capture/window_list.h"
#include "capture_helpers.h"
#include "support/import_hook.h"
#include "support/wait.h"
#include "support/watchdog.h"
#include "test_window.h"

namespace kro {
namespace {

struct DesktopTraits {
  using Value = HDESK;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { CloseDesktop(value); }
};

using test::KeepingSink;
using test::QuadrantColor;
using test::RectsOf;
using test::Rgb;
using test::TestWindow;
using test::TraceLines;

// Checks the window's quadrant colours a little inside each quadrant of its area in frame.
void ExpectWindowAt(const CaptureFrame& frame, PixelPoint origin, PixelSize window) {
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      const int x = qx * window.width / 2 + window.width / 4;
      const int y = qy * window.height / 2 + window.height / 4;
      EXPECT_TRUE(test::ColorNear(Rgb(frame, origin.x + x, origin.y + y),
                                  QuadrantColor(x, y, window.width, window.height), 4))
          << std::hex << Rgb(frame, origin.x + x, origin.y + y) << " at " << std::dec << x << ","
          << y;
    }
  }
}

const PixelRect kWindowRect{200, 120, 520, 360};

class Capturers : public ::testing::Test {
 protected:
  // Captures until the window's colours show (the window may still be being painted).
  void CaptureUntilPainted(Capturer& capturer, KeepingSink& sink, PixelPoint origin) {
    ASSERT_TRUE(test::WaitFor([&] {
      capturer.Capture(PixelRegion());
      return sink.last && Rgb(*sink.last, origin.x + 10, origin.y + 10) == test::kTopLeftColor &&
             Rgb(*sink.last, origin.x + kWindowRect.Width() - 10,
                 origin.y + kWindowRect.Height() - 10) == test::kBottomRightColor;
    })) << "frames "
        << sink.calls << ", empty " << sink.empty << ", pixel " << std::hex
        << (sink.last ? Rgb(*sink.last, origin.x + 10, origin.y + 10) : 0);
  }
};

TEST_F(Capturers, GdiScreenShowsTheWindowAndTracksChanges) {
  TestWindow window(kWindowRect, true);
  ScreenCapturerWinGdi capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectScreen(0));
  CaptureUntilPainted(capturer, sink, kWindowRect.TopLeft());

  const CaptureFrame& frame = *sink.last;
  EXPECT_EQ(frame.Size(),
            (PixelSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_EQ(frame.TopLeft(), (PixelPoint{0, 0}));
  EXPECT_GT(frame.Dpi().x, 0);
  ExpectWindowAt(frame, kWindowRect.TopLeft(), kWindowRect.Size());
  test::SavePicture("gdi_screen", frame.Data(), frame.Size().width, frame.Size().height,
                    frame.Stride());

  // Nothing moved since: nothing changed. Then only the blocks under a moved window change.
  sink.last.reset();
  capturer.Capture(PixelRegion());
  capturer.Capture(PixelRegion());
  ASSERT_TRUE(sink.last);
  EXPECT_TRUE(sink.last->UpdatedRegion().IsEmpty());
  SetWindowPos(window.Handle(), nullptr, 264, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  CaptureUntilPainted(capturer, sink, {264, 120});
  // Only blocks of the old and the new place changed.
  PixelRegion outside = sink.last->UpdatedRegion();
  outside.IntersectWith(PixelRect{0, 0, 192, 1080});
  EXPECT_TRUE(outside.IsEmpty());
  EXPECT_FALSE(sink.last->UpdatedRegion().IsEmpty());
}

// The display devices as this program reads them, with the device at index 0 replaced by another
// (another key) or gone.
struct DisplayDeviceHook {
  enum class Device { kReal, kReplaced, kGone };
  using Function = BOOL(WINAPI*)(LPCWSTR, DWORD, PDISPLAY_DEVICEW, DWORD);
  static BOOL WINAPI Enum(LPCWSTR name, DWORD index, PDISPLAY_DEVICEW device, DWORD flags) {
    if (index == 0 && sDevice == Device::kGone) return FALSE;
    if (!original(name, index, device, flags)) return FALSE;
    if (index == 0 && sDevice == Device::kReplaced) device->DeviceKey[0] ^= 1;
    return TRUE;
  }
  DisplayDeviceHook() { original = reinterpret_cast<Function>(mImport.Original()); }
  test::ScopedImport mImport{GetModuleHandleW(nullptr), "user32.dll", "EnumDisplayDevicesW",
                             reinterpret_cast<void*>(&Enum)};
  static inline Function original = nullptr;
  static inline Device sDevice = Device::kReal;
};

TEST_F(Capturers, GdiScreenGivesNoFrameForAScreenThatIsGone) {
  DisplayDeviceHook hook;
  ASSERT_TRUE(DisplayDeviceHook::original);
  ScreenCapturerWinGdi capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectScreen(0));
  capturer.Capture(PixelRegion());
  ASSERT_TRUE(sink.last);
  for (const auto device :
       {DisplayDeviceHook::Device::kReplaced, DisplayDeviceHook::Device::kGone}) {
    DisplayDeviceHook::sDevice = device;
    capturer.Capture(PixelRegion());
    EXPECT_FALSE(sink.last);
  }
  EXPECT_EQ(sink.empty, 2);
  // The same device back at its index: frames again.
  DisplayDeviceHook::sDevice = DisplayDeviceHook::Device::kReal;
  capturer.Capture(PixelRegion());
  EXPECT_TRUE(sink.last);
}

TEST_F(Capturers, GdiScreenKeepsItsSelectionWhenTheNewScreenIsMissing) {
  ScreenCapturerWinGdi capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  EXPECT_FALSE(capturer.SelectScreen(7));
  // The previous selection, the whole virtual screen, stays in force.
  capturer.Capture(PixelRegion());
  ASSERT_TRUE(sink.last);
  EXPECT_EQ(sink.last->Size(), GetVirtualScreenRect().Size());
}

// The screen copies of this program, seen and failed through its import table.
struct BlitHook {
  using Function = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, DWORD);
  static BOOL WINAPI Blit(HDC dc, int x, int y, int w, int h, HDC source, int sx, int sy,
                          DWORD rop) {
    lastRop = rop;
    if (fail) return FALSE;
    return original(dc, x, y, w, h, source, sx, sy, rop);
  }
  BlitHook() { original = reinterpret_cast<Function>(mImport.Original()); }
  test::ScopedImport mImport{GetModuleHandleW(nullptr), "gdi32.dll", "BitBlt",
                             reinterpret_cast<void*>(&Blit)};
  static inline Function original = nullptr;
  static inline DWORD lastRop = 0;
  static inline bool fail = false;
};

TEST_F(Capturers, GdiScreenCopiesWithTheChosenRasterOperation) {
  BlitHook hook;
  ASSERT_TRUE(BlitHook::original);
  for (const bool disable : {false, true}) {
    CaptureOptions options;
    options.disableCaptureBlt = disable;
    ScreenCapturerWinGdi capturer(options);
    KeepingSink sink;
    capturer.Start(&sink);
    capturer.Capture(PixelRegion());
    EXPECT_EQ(BlitHook::lastRop, disable ? 0x00CC0020u : 0x40CC0020u);
    EXPECT_TRUE(sink.last);

    // A failed copy gives no frame rather than the pixels of an earlier capture.
    BlitHook::fail = true;
    capturer.Capture(PixelRegion());
    capturer.Capture(PixelRegion());
    BlitHook::fail = false;
    EXPECT_EQ(sink.empty, 2);
    capturer.Capture(PixelRegion());  // with device contexts made anew
    EXPECT_TRUE(sink.last);
  }
}

TEST_F(Capturers, MagnifierWithoutTheLibraryFallsBackToGdi) {
  TraceLines trace;
  TestWindow window(kWindowRect, true);
  ScreenCapturerWinMagnifier capturer(
      std::make_unique<ScreenCapturerWinGdi>(CaptureOptions::Defaults()));
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectScreen(0));
  CaptureUntilPainted(capturer, sink, kWindowRect.TopLeft());
  ExpectWindowAt(*sink.last, kWindowRect.TopLeft(), kWindowRect.Size());
  EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), sink.calls);
  EXPECT_EQ(sink.empty, 0);
}

TEST_F(Capturers, WindowCapturerFollowsItsWindow) {
  TestWindow window(kWindowRect, true);
  WindowCapturerWin capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  capturer.Capture(PixelRegion());
  EXPECT_EQ(sink.empty, 1);  // nothing selected yet
  ASSERT_TRUE(capturer.SelectWindow(window.Handle()));
  CaptureUntilPainted(capturer, sink, {0, 0});

  // Under Wine the window's context shows the whole screen's bitmap: the frame still has the
  // window's own size.
  const CaptureFrame& frame = *sink.last;
  EXPECT_EQ(frame.Size(), kWindowRect.Size());
  EXPECT_EQ(frame.TopLeft(), kWindowRect.TopLeft());
  EXPECT_EQ(RectsOf(frame.UpdatedRegion()),
            (std::vector<PixelRect>{PixelRect::FromSize(frame.Size())}));
  ExpectWindowAt(frame, {0, 0}, kWindowRect.Size());
  test::SavePicture("window", frame.Data(), frame.Size().width, frame.Size().height,
                    frame.Stride());

  // Minimised: one black pixel; restored: the window again; hidden or destroyed: nothing.
  ShowWindow(window.Handle(), SW_MINIMIZE);
  ASSERT_TRUE(test::WaitFor([&] { return IsIconic(window.Handle()); }));
  capturer.Capture(PixelRegion());
  ASSERT_TRUE(sink.last);
  EXPECT_EQ(sink.last->Size(), (PixelSize{1, 1}));
  EXPECT_EQ(Rgb(*sink.last, 0, 0), 0u);
  EXPECT_FALSE(WindowCapturerWin(CaptureOptions::Defaults()).SelectWindow(window.Handle()));

  ShowWindow(window.Handle(), SW_RESTORE);
  SetWindowPos(window.Handle(), nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(test::WaitFor([&] {
    capturer.Capture(PixelRegion());
    return sink.last && sink.last->Size() == PixelSize{200, 100};
  }));

  ShowWindow(window.Handle(), SW_HIDE);
  ASSERT_TRUE(test::WaitFor([&] { return !IsWindowVisible(window.Handle()); }));
  const int emptyBefore = sink.empty;
  capturer.Capture(PixelRegion());
  EXPECT_EQ(sink.empty, emptyBefore + 1);
  window.Destroy();
  capturer.Capture(PixelRegion());
  EXPECT_EQ(sink.empty, emptyBefore + 2);
}

// The copies of a window capture as this program makes them, with the system's version and its
// composition answer chosen by the test: each copy is recorded and can be made to fail.
class WindowCopyHooks {
 public:
  enum Copy { kPrintFull = 1, kPrintPlain = 2, kBlit = 4 };
  WindowCopyHooks(bool windows7, bool composited) {
    sWindows7 = windows7;
    sComposited = composited;
    sFailing = 0;
    sCalls.clear();
    sPrint = reinterpret_cast<PrintFunction>(mPrintImport.Original());
    sBlit = reinterpret_cast<BlitFunction>(mBlitImport.Original());
    sVersion = reinterpret_cast<VersionFunction>(mVersionImport.Original());
    sProc = reinterpret_cast<ProcFunction>(mProcImport.Original());
  }
  bool Installed() const { return sPrint && sBlit && sVersion && sProc; }
  // The copies made since the last call, as "P2 P0 B".
  static std::string TakeCalls() { return std::exchange(sCalls, std::string()); }
  static inline int sFailing = 0;

 private:
  using PrintFunction = BOOL(WINAPI*)(HWND, HDC, UINT);
  using BlitFunction = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, DWORD);
  using VersionFunction = BOOL(WINAPI*)(OSVERSIONINFOW*);
  using ProcFunction = FARPROC(WINAPI*)(HMODULE, const char*);

  static void Record(const char* copy) {
    sCalls += sCalls.empty() ? copy : std::string(" ") + copy;
  }
  static BOOL WINAPI Print(HWND window, HDC dc, UINT flags) {
    Record(flags == 2 ? "P2" : "P0");
    if (sFailing & (flags == 2 ? kPrintFull : kPrintPlain)) return FALSE;
    return sPrint(window, dc, flags);
  }
  static BOOL WINAPI Blit(HDC dc, int x, int y, int w, int h, HDC source, int sx, int sy,
                          DWORD rop) {
    // Only the window capturer's copies into its frame are of interest.
    if (x == 0 && y == 0 && sx == 0 && sy == 0) Record("B");
    if (sFailing & kBlit) return FALSE;
    return sBlit(dc, x, y, w, h, source, sx, sy, rop);
  }
  static BOOL WINAPI Version(OSVERSIONINFOW* info) {
    if (!sVersion(info)) return FALSE;
    if (sWindows7) info->dwMajorVersion = 6, info->dwMinorVersion = 1;
    return TRUE;
  }
  static HRESULT WINAPI Composition(BOOL* enabled) {
    *enabled = sComposited;
    return S_OK;
  }
  static FARPROC WINAPI Proc(HMODULE module, const char* name) {
    if (reinterpret_cast<uintptr_t>(name) > 0xffff &&
        std::string(name) == "DwmIsCompositionEnabled")
      return reinterpret_cast<FARPROC>(&Composition);
    return sProc(module, name);
  }

  static inline PrintFunction sPrint = nullptr;
  static inline BlitFunction sBlit = nullptr;
  static inline VersionFunction sVersion = nullptr;
  static inline ProcFunction sProc = nullptr;
  static inline bool sWindows7 = false;
  static inline bool sComposited = false;
  static inline std::string sCalls;
  const HMODULE mSelf = GetModuleHandleW(nullptr);
  test::ScopedImport mPrintImport{mSelf, "user32.dll", "PrintWindow",
                                  reinterpret_cast<void*>(&Print)};
  test::ScopedImport mBlitImport{mSelf, "gdi32.dll", "BitBlt", reinterpret_cast<void*>(&Blit)};
  test::ScopedImport mVersionImport{mSelf, "kernel32.dll", "GetVersionExW",
                                    reinterpret_cast<void*>(&Version)};
  test::ScopedImport mProcImport{mSelf, "kernel32.dll", "GetProcAddress",
                                 reinterpret_cast<void*>(&Proc)};
};

TEST(WindowCopies, EachSystemTriesItsCopiesInOrderUntilOneWorks) {
  struct Case {
    const char* name;
    bool windows7;
    bool composited;
    int failing;
    const char* first;   // the copies of the first capture
    const char* second;  // and of the second, of an unchanged size
  };
  using H = WindowCopyHooks;
  const Case cases[] = {
      {"full content printed", false, false, 0, "P2", "P2"},
      {"plain print after a failed full one", false, false, H::kPrintFull, "P2 P0", "P2 P0"},
      {"composited, unchanged: no plain print", false, true, H::kPrintFull, "P2 P0", "P2 B"},
      {"both prints failed", false, false, H::kPrintFull | H::kPrintPlain, "P2 P0 B", "P2 P0 B"},
      {"Windows 7 composited", true, true, 0, "P0", "B"},
      {"Windows 7 not composited", true, false, 0, "P0", "P0"},
  };
  TestWindow window(kWindowRect, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowCopyHooks hooks(c.windows7, c.composited);
    ASSERT_TRUE(hooks.Installed());
    H::sFailing = c.failing;
    WindowCapturerWin capturer(CaptureOptions::Defaults());
    KeepingSink sink;
    capturer.Start(&sink);
    ASSERT_TRUE(capturer.SelectWindow(window.Handle()));
    capturer.Capture(PixelRegion());
    EXPECT_EQ(H::TakeCalls(), c.first);
    capturer.Capture(PixelRegion());
    EXPECT_EQ(H::TakeCalls(), c.second);
    EXPECT_EQ(sink.empty, 0);
    ASSERT_TRUE(sink.last);
    EXPECT_EQ(sink.last->Size(), kWindowRect.Size());
  }
}

TEST(WindowCopies, NoCopyWorkingGivesNoFrame) {
  TraceLines trace;
  TestWindow window(kWindowRect, true);
  WindowCopyHooks hooks(false, false);
  ASSERT_TRUE(hooks.Installed());
  WindowCopyHooks::sFailing =
      WindowCopyHooks::kPrintFull | WindowCopyHooks::kPrintPlain | WindowCopyHooks::kBlit;
  WindowCapturerWin capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectWindow(window.Handle()));
  capturer.Capture(PixelRegion());
  EXPECT_EQ(WindowCopyHooks::TakeCalls(), "P2 P0 B");
  EXPECT_EQ(sink.empty, 1);
  EXPECT_EQ(trace.Count("Both PrintWindow() and BitBlt() failed."), 1);
}

TEST(WindowCopies, AWindowThatDoesNotAnswerIsOnlyCopiedWhereNothingPrintsIt) {
  // Printing waits for the window's thread; the plain copy of a composed window does not.
  test::Watchdog watchdog{std::chrono::seconds(60)};
  for (const bool windows7 : {false, true}) {
    SCOPED_TRACE(windows7 ? "Windows 7 composited" : "Windows 8 composited");
    TestWindow window(kWindowRect, true);
    WindowCopyHooks hooks(windows7, true);
    ASSERT_TRUE(hooks.Installed());
    WindowCapturerWin capturer(CaptureOptions::Defaults());
    KeepingSink sink;
    capturer.Start(&sink);
    ASSERT_TRUE(capturer.SelectWindow(window.Handle()));
    capturer.Capture(PixelRegion());  // the first capture of a size always prints
    WindowCopyHooks::TakeCalls();
    window.Hang();
    ASSERT_TRUE(test::WaitFor([&] {
      DWORD_PTR answer = 0;
      return !SendMessageTimeoutW(window.Handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 20, &answer);
    }));
    capturer.Capture(PixelRegion());
    window.Release();
    EXPECT_EQ(WindowCopyHooks::TakeCalls(), windows7 ? "B" : "");
    EXPECT_EQ(sink.empty, windows7 ? 0 : 1);
  }
}

TEST(WindowCopies, PlanByTable) {
  struct Case {
    bool windows8, composited, sameSize;
    WindowCopyPlan plan;
  };
  const Case cases[] = {
      {true, true, true, {true, false}},   {true, true, false, {true, true}},
      {true, false, true, {true, true}},   {false, true, true, {false, false}},
      {false, true, false, {false, true}}, {false, false, true, {false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanWindowCopy(c.windows8, c.composited, c.sameSize), c.plan)
        << c.windows8 << c.composited << c.sameSize;
  }
}

TEST_F(Capturers, WindowOfNoSizeGivesNoFrame) {
  TestWindow window({300, 300, 300, 300}, true);
  WindowCapturerWin capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectWindow(window.Handle()));
  capturer.Capture(PixelRegion());
  EXPECT_EQ(sink.empty, 1);
}

// The window's title in the list; empty when it is not listed.
std::string ListedTitle(HWND window) {
  std::vector<WindowSource> windows;
  EXPECT_TRUE(ListCapturableWindows(&windows));
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&](const WindowSource& source) { return source.id == window; });
  return found == windows.end() ? std::string() : found->title;
}

bool Listed(HWND window) {
  return !ListedTitle(window).empty();
}

// The windows of this process must answer within a short time to be listed, which a loaded
// machine may not give them at the first try: the windows expected in the list are waited for.
TEST(WindowList, ListsOnlyWindowsThatCanBeCaptured) {
  TestWindow plain(kWindowRect, true, {L"Plain \u00e9t\u00e9"});
  EXPECT_TRUE(
      test::WaitFor([&] { return ListedTitle(plain.Handle()) == "Plain \xc3\xa9t\xc3\xa9"; }));

  TestWindow untitled(kWindowRect, true, {L""});
  TestWindow owned(kWindowRect, true,
                   {L"Tool", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, plain.Handle()});
  TestWindow ownedApp(kWindowRect, true,
                      {L"Tool app", WS_POPUP | WS_VISIBLE, WS_EX_APPWINDOW, plain.Handle()});
  TestWindow hidden(kWindowRect, true, {L"Hidden", WS_POPUP});
  EXPECT_FALSE(Listed(untitled.Handle()));
  EXPECT_FALSE(Listed(owned.Handle()));
  EXPECT_TRUE(test::WaitFor([&] { return Listed(ownedApp.Handle()); }));
  EXPECT_FALSE(Listed(hidden.Handle()));

  ShowWindow(plain.Handle(), SW_MINIMIZE);
  ASSERT_TRUE(test::WaitFor([&] { return IsIconic(plain.Handle()); }));
  EXPECT_FALSE(Listed(plain.Handle()));
  ShowWindow(plain.Handle(), SW_RESTORE);
  ASSERT_TRUE(test::WaitFor([&] { return !IsIconic(plain.Handle()); }));
  EXPECT_TRUE(test::WaitFor([&] { return Listed(plain.Handle()); }));

  plain.Hang();
  EXPECT_FALSE(Listed(plain.Handle()));
  plain.Release();
  EXPECT_TRUE(test::WaitFor([&] { return Listed(plain.Handle()); }));
}

// A window of this process whose thread stops answering in the middle of the list, after it
// answered the messages before, is left out, and the list is still built.
TEST(WindowList, AWindowThatHangsWhileListedIsLeftOut) {
  TestWindow stalling(kWindowRect, true, {L"Stalls"});
  stalling.HangOnTitleRead();
  std::atomic<bool> done{false};
  bool listed = true;
  std::thread lister([&] {
    listed = Listed(stalling.Handle());
    done = true;
  });
  EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
  stalling.Release();
  lister.join();
  EXPECT_FALSE(listed);
}

TEST(WindowList, AListThatCannotBeBuiltIsAFailedEnumeration) {
  TestWindow window(kWindowRect, true, {L"A title too long for any short string buffer"});
  std::vector<WindowSource> windows = {{nullptr, "kept"}};
  bool listed = true;
  {
    test::FailingAllocations failing(GetModuleHandleW(nullptr));
    failing.FailNth(GetCurrentThreadId(), 1);
    listed = ListCapturableWindows(&windows);
  }
  EXPECT_FALSE(listed);
  ASSERT_EQ(windows.size(), 1u);  // the caller's list is left as it was
  EXPECT_EQ(windows[0].title, "kept");
}

TEST(WindowList, ClassRules) {
  EXPECT_FALSE(IsCapturableWindowClass(L"Progman", false));
  EXPECT_TRUE(IsCapturableWindowClass(L"progman", true));
  EXPECT_FALSE(IsCapturableWindowClass(L"Button", false));
  EXPECT_TRUE(IsCapturableWindowClass(L"ApplicationFrameWindow", false));
  EXPECT_FALSE(IsCapturableWindowClass(L"ApplicationFrameWindow", true));
  EXPECT_FALSE(IsCapturableWindowClass(L"Windows.UI.Core.CoreWindow", true));
  EXPECT_FALSE(IsCapturableWindowClass(L"Windows.UI.Core.CoreFramedWindow", true));
}

TEST(ScreenGeometry, ScreensAndKeys) {
  std::vector<ScreenSource> screens;
  ASSERT_TRUE(ListScreens(&screens));
  ASSERT_EQ(screens.size(), 1u);  // this desktop has one monitor
  EXPECT_EQ(screens[0].id, 0);
  EXPECT_EQ(screens[0].title, "DISPLAY 0");

  std::wstring key = L"stale";
  EXPECT_TRUE(GetScreenDeviceKey(kVirtualScreen, &key));
  EXPECT_TRUE(key.empty());
  EXPECT_FALSE(GetScreenDeviceKey(5, &key));
  ASSERT_TRUE(GetScreenDeviceKey(0, &key));
  EXPECT_EQ(GetScreenRect(0, key),
            (PixelRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_TRUE(GetScreenRect(0, key + L"x").IsEmpty());
  EXPECT_EQ(GetScreenRect(kVirtualScreen, L""), GetVirtualScreenRect());
}

TEST(WindowGeometry, MaximisedWindowLosesItsSizingFrame) {
  TestWindow window(kWindowRect, true, {L"Framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0});
  ShowWindow(window.Handle(), SW_MAXIMIZE);
  ASSERT_TRUE(test::WaitFor([&] { return IsZoomed(window.Handle()); }));
  PixelRect capture, whole;
  ASSERT_TRUE(GetWindowCaptureRect(window.Handle(), &capture, &whole));
  const int frameWidth = GetSystemMetrics(SM_CXSIZEFRAME);
  EXPECT_EQ(capture.Width(), whole.Width() - 2 * frameWidth);
  EXPECT_EQ(capture.Height(), whole.Height() - GetSystemMetrics(SM_CYSIZEFRAME));
  EXPECT_EQ(capture.top, whole.top);

  ShowWindow(window.Handle(), SW_RESTORE);
  ASSERT_TRUE(test::WaitFor([&] { return !IsZoomed(window.Handle()); }));
  ASSERT_TRUE(GetWindowCaptureRect(window.Handle(), &capture, &whole));
  EXPECT_EQ(capture, whole);
}

TEST(WindowGeometry, DpiScaleOfABitmap) {
  const DpiScale doubled = ScaleOfBitmap({640, 480}, {320, 240});
  EXPECT_EQ(doubled.horizontal, 2.0);
  EXPECT_EQ(doubled.vertical, 2.0);
  const DpiScale none = ScaleOfBitmap({640, 480}, {0, 240});  // a window of no width
  EXPECT_EQ(none.horizontal, 1.0);
  EXPECT_EQ(none.vertical, 1.0);
  EXPECT_EQ(ScaleCursorPosition({101, 51}, 1.5, 2.0), (PixelPoint{151, 102}));
}

std::wstring DesktopName(HDESK desktop) {
  wchar_t name[256] = {};
  DWORD bytes = 0;
  return GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof(name), &bytes) ? name : L"";
}

TEST(Desktops, HandlesCompareByNameAndOnlyOwnedOnesAreClosed) {
  TraceLines trace;
  auto first = DesktopHandle::OpenInputDesktop();
  auto second = DesktopHandle::OpenInputDesktop();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Native(), second->Native());
  EXPECT_TRUE(first->IsSame(*second));
  const HDESK opened = second->Native();
  second.reset();
  EXPECT_FALSE(CloseDesktop(opened));  // closed already

  // The thread's own desktop is left open: closing it would fail, and say so.
  HDESK own = GetThreadDesktop(GetCurrentThreadId());
  DesktopHandle::GetThreadDesktop().reset();
  EXPECT_FALSE(DesktopName(own).empty());
  EXPECT_EQ(trace.Count("Failed to close the owned desktop handle"), 0);
}

TEST(Desktops, ScopeAssignsAnotherDesktopAndGoesBack) {
  const UniqueHandle<DesktopTraits> other(
      CreateDesktopW(L"KroOtherDesktop", nullptr, nullptr, 0, GENERIC_ALL, nullptr));
  ASSERT_TRUE(other);
  // On a thread of no windows, which the system lets change desktops.
  std::thread([] {
    const std::wstring initial = DesktopName(GetThreadDesktop(GetCurrentThreadId()));
    ASSERT_NE(initial, L"KroOtherDesktop");
    for (const bool byRevert : {true, false}) {
      ThreadDesktopScope scope;
      auto input = DesktopHandle::OpenInputDesktop();
      ASSERT_TRUE(input);
      EXPECT_TRUE(scope.IsSame(*input));
      EXPECT_TRUE(scope.SetThreadDesktop(std::move(input)));  // the thread's own: nothing to do
      EXPECT_EQ(DesktopName(GetThreadDesktop(GetCurrentThreadId())), initial);

      auto desktop = DesktopHandle::Open(L"KroOtherDesktop");
      ASSERT_TRUE(desktop);
      ASSERT_TRUE(scope.SetThreadDesktop(std::move(desktop)));
      EXPECT_EQ(DesktopName(GetThreadDesktop(GetCurrentThreadId())), L"KroOtherDesktop");
      EXPECT_TRUE(scope.IsSame(*DesktopHandle::Open(L"KroOtherDesktop")));
      if (byRevert) {
        scope.Revert();
        EXPECT_EQ(DesktopName(GetThreadDesktop(GetCurrentThreadId())), initial);
      }
    }
    EXPECT_EQ(DesktopName(GetThreadDesktop(GetCurrentThreadId())), initial);
  }).join();
}

// A 32 x 32 monochrome cursor: a black square with a white middle, an inverting corner.
HCURSOR MakeMonochromeCursor() {
  BYTE andMask[32 * 4];
  BYTE xorMask[32 * 4];
  for (int y = 0; y < 32; ++y) {
    for (int byte = 0; byte < 4; ++byte) {
      const bool square = y < 16 && byte < 2;
      andMask[y * 4 + byte] = square ? 0x00 : 0xff;
      xorMask[y * 4 + byte] = square && y >= 4 && y < 12 && byte == 1 ? 0xff : 0x00;
    }
  }
  andMask[31 * 4 + 3] = 0xff;
  xorMask[31 * 4 + 3] = 0x01;  // the last pixel inverts the screen
  return CreateCursor(GetModuleHandleW(nullptr), 3, 5, 32, 32, andMask, xorMask);
}

uint32_t ImagePixel(const CursorImage& cursor, int x, int y) {
  return *reinterpret_cast<const uint32_t*>(cursor.image->Data() + y * cursor.image->Stride() +
                                            x * 4);
}

TEST(Cursors, MonochromeCursorBecomesAnImage) {
  HCURSOR cursor = MakeMonochromeCursor();
  ASSERT_TRUE(cursor);
  WindowDc screen(nullptr);
  auto image = CreateMouseCursorFromHCursor(screen.Get(), cursor);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->image->Size(), (PixelSize{32, 32}));
  EXPECT_EQ(image->hotSpot, (PixelPoint{3, 5}));
  EXPECT_EQ(ImagePixel(*image, 0, 0), 0xff000000u);    // black
  EXPECT_EQ(ImagePixel(*image, 12, 6), 0xffffffffu);   // white
  EXPECT_EQ(ImagePixel(*image, 20, 20), 0x00000000u);  // transparent
  EXPECT_EQ(ImagePixel(*image, 31, 31), 0xff000000u);  // inverting: black, outlined in white
  EXPECT_EQ(ImagePixel(*image, 30, 31), 0xffffffffu);
  EXPECT_EQ(ImagePixel(*image, 31, 30), 0xffffffffu);
  EXPECT_EQ(ImagePixel(*image, 30, 30), 0x00000000u);  // only a diagonal neighbour
  DestroyCursor(cursor);

  EXPECT_FALSE(CreateMouseCursorFromHCursor(screen.Get(), nullptr));
}

TEST(Cursors, ColourCursorKeepsItsAlpha) {
  auto arrow =
      CreateMouseCursorFromHCursor(WindowDc(nullptr).Get(), LoadCursorW(nullptr, IDC_ARROW));
  ASSERT_TRUE(arrow);
  EXPECT_GT(arrow->image->Size().width, 0);
  // Premultiplied: no colour byte exceeds its alpha.
  for (int y = 0; y < arrow->image->Size().height; ++y) {
    for (int x = 0; x < arrow->image->Size().width; ++x) {
      const uint32_t pixel = ImagePixel(*arrow, x, y);
      const uint32_t alpha = pixel >> 24;
      ASSERT_LE((pixel >> 16) & 0xff, alpha);
      ASSERT_LE(pixel & 0xff, alpha);
    }
  }
}

class PositionRecorder : public CursorMonitorCallback {
 public:
  void OnCursorShape(std::unique_ptr<CursorImage> image) override {
    ++shapes;
    last = std::move(image);
  }
  void OnCursorPosition(CursorState s, PixelPoint p) override {
    state = s;
    position = p;
  }
  int shapes = 0;
  std::unique_ptr<CursorImage> last;
  CursorState state = CursorState::kOutside;
  PixelPoint position;
};

TEST(Cursors, MonitorsReportShapeOnceAndPositionsRelativeToTheSource) {
  TestWindow window(kWindowRect, true);
  ASSERT_TRUE(kro::test::MovePointerTo(kWindowRect.left + 30, kWindowRect.top + 40));

  PositionRecorder windowRecorder;
  auto windowMonitor = CreateWindowCursorMonitor(window.Handle());
  windowMonitor->Init(&windowRecorder, MouseCursorMonitor::kShapeAndPosition);
  windowMonitor->Capture();
  windowMonitor->Capture();
  EXPECT_EQ(windowRecorder.shapes, 1);  // an unchanged cursor is not built again
  EXPECT_EQ(windowRecorder.state, CursorState::kInside);
  EXPECT_EQ(windowRecorder.position, (PixelPoint{30, 40}));

  PositionRecorder screenRecorder;
  auto screenMonitor = CreateScreenCursorMonitor(0);
  screenMonitor->Init(&screenRecorder, MouseCursorMonitor::kShapeAndPosition);
  screenMonitor->Capture();
  EXPECT_EQ(screenRecorder.state, CursorState::kInside);
  EXPECT_EQ(screenRecorder.position, (PixelPoint{kWindowRect.left + 30, kWindowRect.top + 40}));

  // Covered by another top-level window at the pointer: outside.
  TestWindow cover(
      {kWindowRect.left, kWindowRect.top, kWindowRect.left + 100, kWindowRect.top + 100}, true,
      {L"Cover"});
  ASSERT_TRUE(test::WaitFor([&] {
    windowMonitor->Capture();
    return windowRecorder.state == CursorState::kOutside;
  }));
}

}  // namespace
}  // namespace kro
