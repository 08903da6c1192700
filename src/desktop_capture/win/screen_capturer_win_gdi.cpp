#include "desktop_capture/win/screen_capturer_win_gdi.h"

#include "desktop_capture/win/desktop_frame_win.h"
#include "desktop_capture/win/screen_geometry.h"

namespace kro {

ScreenCapturerWinGdi::ScreenCapturerWinGdi(const CaptureOptions& options)
    : mPipeline(__FILE__, __LINE__, "kro::ScreenCapturerWinGdi::Capture"),
      mDisableCaptureBlt(options.disableCaptureBlt) {
  if (!options.disableEffects) return;
  mDwmLibrary.Reset(LoadLibraryW(L"dwmapi.dll"));
  if (mDwmLibrary) {
    mEnableComposition = reinterpret_cast<EnableCompositionFunction>(
        GetProcAddress(mDwmLibrary.Get(), "DwmEnableComposition"));
  }
}

ScreenCapturerWinGdi::~ScreenCapturerWinGdi() {
  ReleaseDeviceContexts();
  VoteComposition(true);
}

void ScreenCapturerWinGdi::VoteComposition(bool on) const {
  if (mEnableComposition) mEnableComposition(on ? 1 : 0);
}

void ScreenCapturerWinGdi::Start(CaptureCallback* callback) {
  mCallback = callback;
  VoteComposition(false);
}

bool ScreenCapturerWinGdi::GetScreenList(std::vector<ScreenSource>* screens) {
  return ListScreens(screens);
}

bool ScreenCapturerWinGdi::SelectScreen(int screen) {
  std::wstring key;
  if (!GetScreenDeviceKey(screen, &key)) return false;
  mSelectedScreen = screen;
  mDeviceKey = std::move(key);
  return true;
}

void ScreenCapturerWinGdi::Capture(const PixelRegion& /*region*/) {
  if (!mCallback) return;
  mPipeline.BeginCapture();
  RefreshDeviceContexts();
  if (!BlitScreen()) {
    mCallback->OnCaptureCompleted(nullptr);
    return;
  }
  mPipeline.Deliver(mCallback, mScreenDc->Get());
}

void ScreenCapturerWinGdi::ReleaseDeviceContexts() {
  mMemoryDc.Reset();
  mScreenDc.reset();
}

void ScreenCapturerWinGdi::RefreshDeviceContexts() {
  // An input desktop that is not handed to the scope is closed when this returns.
  std::unique_ptr<DesktopHandle> input = DesktopHandle::OpenInputDesktop();
  if (input && !mDesktop.IsSame(*input)) {
    ReleaseDeviceContexts();
    mDesktop.SetThreadDesktop(std::move(input));
    VoteComposition(false);
  }

  const PixelRect screen = GetVirtualScreenRect();
  if (screen != mDesktopRect) {
    ReleaseDeviceContexts();
    mDesktopRect = {};
  }
  if (mScreenDc && *mScreenDc && mMemoryDc) return;

  // Contexts that could not all be had are asked for again by each capture until they come.
  ReleaseDeviceContexts();
  mScreenDc.emplace(nullptr);
  if (*mScreenDc) mMemoryDc.Reset(CreateCompatibleDC(mScreenDc->Get()));
  mDesktopRect = screen;
  mPipeline.ResetFrames();
}

bool ScreenCapturerWinGdi::BlitScreen() {
  if (!*mScreenDc || !mMemoryDc) return false;
  const PixelRect rect = GetScreenRect(mSelectedScreen, mDeviceKey);
  if (rect.IsEmpty()) return false;

  const PixelSize size = rect.Size();
  FrameQueue& queue = mPipeline.Queue();
  if (!queue.Current() || queue.Current()->Size() != size) {
    auto block = mCallback->CreateSharedMemory(size.width * size.height * 4);
    auto frame = DibCaptureFrame::Create(size, std::move(block), mScreenDc->Get());
    if (!frame) return false;
    queue.ReplaceCurrent(std::move(frame));
  }
  SharedCaptureFrame& current = *queue.Current();
  const PixelRect virtualScreen = GetVirtualScreenRect();
  current.SetTopLeft({rect.left - virtualScreen.left, rect.top - virtualScreen.top});

  auto& dib = static_cast<DibCaptureFrame&>(current.UnderlyingFrame());
  HGDIOBJ previous = SelectObject(mMemoryDc.Get(), dib.Bitmap());
  bool copied = false;
  if (previous) {
    const DWORD rop = mDisableCaptureBlt ? SRCCOPY : SRCCOPY | CAPTUREBLT;
    copied = BitBlt(mMemoryDc.Get(), 0, 0, size.width, size.height, mScreenDc->Get(), rect.left,
                    rect.top, rop) != FALSE;
    SelectObject(mMemoryDc.Get(), previous);
  }
  // A failed copy leaves old pixels in the frame, which must not go out as a new image. Contexts
  // that cannot copy (taken while the display was not ready, or lost since) are made anew by the
  // next capture rather than kept for good.
  if (!copied) ReleaseDeviceContexts();
  return copied;
}

}  // namespace kro
