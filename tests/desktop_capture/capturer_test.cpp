// The capturers against real GDI windows, screens, desktops and cursors.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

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
#include "test_window.h"

namespace kro {
namespace {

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

TEST_F(Capturers, GdiScreenGivesNoFrameForAScreenThatIsGone) {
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

TEST_F(Capturers, WindowOfNoSizeGivesNoFrame) {
  TestWindow window({300, 300, 300, 300}, true);
  WindowCapturerWin capturer(CaptureOptions::Defaults());
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectWindow(window.Handle()));
  capturer.Capture(PixelRegion());
  EXPECT_EQ(sink.empty, 1);
}

bool Listed(HWND window) {
  std::vector<WindowSource> windows;
  EXPECT_TRUE(ListCapturableWindows(&windows));
  return std::any_of(windows.begin(), windows.end(),
                     [&](const WindowSource& source) { return source.id == window; });
}

TEST(WindowList, ListsOnlyWindowsThatCanBeCaptured) {
  TestWindow plain(kWindowRect, true, {L"Plain \u00e9t\u00e9"});
  std::vector<WindowSource> windows;
  ASSERT_TRUE(ListCapturableWindows(&windows));
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&](const WindowSource& s) { return s.id == plain.Handle(); });
  ASSERT_NE(found, windows.end());
  EXPECT_EQ(found->title, "Plain \xc3\xa9t\xc3\xa9");

  TestWindow untitled(kWindowRect, true, {L""});
  TestWindow owned(kWindowRect, true,
                   {L"Tool", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, plain.Handle()});
  TestWindow ownedApp(kWindowRect, true,
                      {L"Tool app", WS_POPUP | WS_VISIBLE, WS_EX_APPWINDOW, plain.Handle()});
  TestWindow hidden(kWindowRect, true, {L"Hidden", WS_POPUP});
  EXPECT_FALSE(Listed(untitled.Handle()));
  EXPECT_FALSE(Listed(owned.Handle()));
  EXPECT_TRUE(Listed(ownedApp.Handle()));
  EXPECT_FALSE(Listed(hidden.Handle()));

  ShowWindow(plain.Handle(), SW_MINIMIZE);
  ASSERT_TRUE(test::WaitFor([&] { return IsIconic(plain.Handle()); }));
  EXPECT_FALSE(Listed(plain.Handle()));
  ShowWindow(plain.Handle(), SW_RESTORE);
  ASSERT_TRUE(test::WaitFor([&] { return !IsIconic(plain.Handle()); }));
  EXPECT_TRUE(Listed(plain.Handle()));

  plain.Hang();
  EXPECT_FALSE(Listed(plain.Handle()));
  plain.Release();
  EXPECT_TRUE(test::WaitFor([&] { return Listed(plain.Handle()); }));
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

TEST(Desktops, HandlesCompareByName) {
  auto first = DesktopHandle::OpenInputDesktop();
  auto second = DesktopHandle::OpenInputDesktop();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Native(), second->Native());
  EXPECT_TRUE(first->IsSame(*second));

  HDESK own = GetThreadDesktop(GetCurrentThreadId());
  DesktopHandle::GetThreadDesktop().reset();  // not owned: left open
  std::wstring name;
  EXPECT_TRUE(DesktopHandle::GetThreadDesktop()->GetName(&name));
  EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), own);

  // The thread's own desktop is not assigned again, and reverting leaves the thread on it.
  ThreadDesktopScope scope;
  EXPECT_TRUE(scope.IsSame(*first));
  EXPECT_TRUE(scope.SetThreadDesktop(std::move(first)));
  scope.Revert();
  EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), own);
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
