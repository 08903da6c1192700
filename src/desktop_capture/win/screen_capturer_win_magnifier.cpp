#include "desktop_capture/win/screen_capturer_win_magnifier.h"

#include "base/no_throw.h"
#include "base/stream_log.h"
#include "desktop_capture/win/screen_geometry.h"

namespace kro {
namespace {

constexpr wchar_t kHostClass[] = L"ScreenCapturerWinMagnifierHost";
constexpr char kInitLabel[] =
    "kro::ScreenCapturerWinMagnifier::InitializeMagnifier: Failed to initialize "
    "ScreenCapturerWinMagnifier: ";
constexpr char kCaptureImageLabel[] = "kro::ScreenCapturerWinMagnifier::CaptureImage: ";

LogStream& operator<<(LogStream& out, const PixelRect& rect) {
  return out << ". Rect = {" << rect.left << ", " << rect.top << ", " << rect.right << ", "
             << rect.bottom << "}";
}

}  // namespace

bool MagnifierImageMatches(const MAGIMAGEHEADER& header, PixelSize size, int32_t stride,
                           unsigned* bytesPerPixel) {
  // A header of no pixels is a mismatch like any other, not a division by zero.
  *bytesPerPixel = header.width && header.height
                       ? static_cast<unsigned>(header.cbSize / header.width / header.height)
                       : 0;
  return IsEqualGUID(header.format, kWicPixelFormat32bppRgba) &&
         header.width == static_cast<UINT>(size.width) &&
         header.height == static_cast<UINT>(size.height) &&
         header.stride == static_cast<UINT>(stride) && *bytesPerPixel == 4;
}

ScreenCapturerWinMagnifier::ScreenCapturerWinMagnifier(std::unique_ptr<ScreenCapturer> fallback)
    : mFallback(std::move(fallback)),
      mPipeline(__FILE__, __LINE__, "kro::ScreenCapturerWinMagnifier::Capture") {}

ScreenCapturerWinMagnifier::~ScreenCapturerWinMagnifier() {
  if (mHostWindow && GetWindowThreadProcessId(mHostWindow.Get(), nullptr) != GetCurrentThreadId()) {
    // Still held by a capturing thread that did not end its captures: this thread cannot destroy
    // the windows, so they forget this capturer and close when their thread serves them or ends.
    SetWindowLongPtrW(mHostWindow.Get(), GWLP_USERDATA, 0);
    PostMessageW(mHostWindow.Release(), WM_CLOSE, 0, 0);
    // The windows outlive this capturer, and so must the library that draws them.
    static_cast<void>(mApi.library.Release());
    return;
  }
  ReleaseMagnifier();
}

void ScreenCapturerWinMagnifier::Start(CaptureCallback* callback) {
  mCallback = callback;
}

void ScreenCapturerWinMagnifier::EndCapturing() {
  ReleaseMagnifier();
  if (mFallbackStarted) mFallback->EndCapturing();
}

void ScreenCapturerWinMagnifier::ReleaseMagnifier() {
  mHostWindow.Reset();  // the magnifier window, its child, goes with it
  mMagnifierWindow = nullptr;
  if (mInitialized) mApi.uninitialize();
  mInitialized = false;
}

bool ScreenCapturerWinMagnifier::GetScreenList(std::vector<ScreenSource>* screens) {
  return ListScreens(screens);
}

bool ScreenCapturerWinMagnifier::SelectScreen(int screen) {
  std::wstring key;
  const bool found = GetScreenDeviceKey(screen, &key);
  if (found) {
    mSelectedScreen = screen;
    mDeviceKey = std::move(key);
  }
  if (mFallbackStarted) mFallback->SelectScreen(screen);
  return found;
}

void ScreenCapturerWinMagnifier::SetExcludedWindow(HWND window) {
  mExcludedWindow = window;
  if (window && mInitialized)
    mApi.setWindowFilterList(mMagnifierWindow, MW_FILTERMODE_EXCLUDE, 1, &window);
}

bool ScreenCapturerWinMagnifier::InitializeMagnifier() {
  mScreenDc.emplace(nullptr);
  switch (mApi.Load()) {
    case MagnificationApi::LoadResult::kNoLibrary:
      return false;
    case MagnificationApi::LoadResult::kFunctionsMissing:
      KRO_TRACE_LOG(LogSeverity::kWarning) << kInitLabel << "library functions missing.";
      return false;
    case MagnificationApi::LoadResult::kLoaded:
      break;
  }
  if (!mApi.initialize()) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kWarning) << kInitLabel << "error from MagInitialize " << error;
    return false;
  }
  // Every later failure gives the API back before it is reported.
  const auto fail = [this](const char* reason) {
    const DWORD error = GetLastError();
    mApi.uninitialize();
    KRO_TRACE_LOG(LogSeverity::kWarning) << kInitLabel << reason << error;
    return false;
  };

  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<const char*>(&DefWindowProcW), &module)) {
    return fail("error from GetModulehandleExA ");
  }
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = module;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kHostClass;
  // An earlier capturer may have registered the class already.
  RegisterClassExW(&windowClass);

  mHostWindow.Reset(CreateWindowExW(WS_EX_LAYERED, kHostClass, L"MagnifierHost", 0, 0, 0, 0, 0,
                                    nullptr, nullptr, module, nullptr));
  if (!mHostWindow) return fail("error from creating host window ");
  // The scaling callback finds its capturer through the host window, on whatever thread the
  // capture runs.
  SetWindowLongPtrW(mHostWindow.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  mMagnifierWindow = CreateWindowExW(0, L"Magnifier", L"MagnifierWindow", WS_CHILD | WS_VISIBLE, 0,
                                     0, 0, 0, mHostWindow.Get(), nullptr, module, nullptr);
  if (!mMagnifierWindow) return fail("error from creating magnifier window ");
  ShowWindow(mHostWindow.Get(), SW_HIDE);
  if (!mApi.setImageScalingCallback(mMagnifierWindow, &OnScaling)) {
    return fail("error from MagSetImageScalingCallback ");
  }
  if (mExcludedWindow &&
      !mApi.setWindowFilterList(mMagnifierWindow, MW_FILTERMODE_EXCLUDE, 1, &mExcludedWindow)) {
    return fail("error from MagSetWindowFilterList ");
  }
  mInitialized = true;
  return true;
}

void ScreenCapturerWinMagnifier::Capture(const PixelRegion& region) {
  if (!mCallback) return;
  mPipeline.BeginCapture();

  // An input desktop that is not handed to the scope is closed when this returns.
  std::unique_ptr<DesktopHandle> input = DesktopHandle::OpenInputDesktop();
  if (input && !mDesktop.IsSame(*input)) {
    mScreenDc.reset();
    // The system moves no thread that owns windows to another desktop: the magnifier's go, and
    // the fallback follows the input desktop from here on.
    ReleaseMagnifier();
    mDesktop.SetThreadDesktop(std::move(input));
  }
  // Made here rather than at Start: the windows must belong to the thread that moves them and
  // points the magnifier at the screen, or each of those calls waits for the starting thread's
  // message loop, which a host's thread need not run.
  if (!mInitializeTried) {
    mInitializeTried = true;
    InitializeMagnifier();
  }

  if (mInitialized && GetSystemMetrics(SM_CMONITORS) == 1 && mLastCaptureSucceeded) {
    const PixelRect rect = GetScreenRect(mSelectedScreen, mDeviceKey);
    if (!rect.IsEmpty() && EnsureFrame(rect.Size()) && CaptureImage(rect)) {
      if (!mScreenDc) mScreenDc.emplace(nullptr);
      mPipeline.Deliver(mCallback, mScreenDc->Get());
      return;
    }
  }
  KRO_TRACE_LOG(LogSeverity::kWarning)
      << "kro::ScreenCapturerWinMagnifier::Capture: Switching to the fallback screen capturer.";
  StartFallback();
  mFallback->Capture(region);
}

void ScreenCapturerWinMagnifier::StartFallback() {
  if (mFallbackStarted) return;
  mFallbackStarted = true;
  mFallback->Start(mCallback);
  mFallback->SelectScreen(mSelectedScreen);
}

bool ScreenCapturerWinMagnifier::EnsureFrame(PixelSize size) {
  FrameQueue& queue = mPipeline.Queue();
  if (queue.Current() && queue.Current()->Size() == size) return true;
  std::unique_ptr<CaptureFrame> frame;
  if (auto block = mCallback->CreateSharedMemory(size.width * size.height * 4)) {
    frame = std::make_unique<SharedMemoryCaptureFrame>(size, size.width * 4, std::move(block));
  } else {
    frame = BasicCaptureFrame::Create(size);
  }
  if (!frame) return false;
  queue.ReplaceCurrent(std::move(frame));
  return true;
}

bool ScreenCapturerWinMagnifier::CaptureImage(const PixelRect& rect) {
  if (!SetWindowPos(mMagnifierWindow, nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
                    0)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kWarning)
        << kCaptureImageLabel << "Failed to call SetWindowPos: " << error << rect;
    return false;
  }
  mLastCaptureSucceeded = false;
  const RECT source = {rect.left, rect.top, rect.right, rect.bottom};
  if (!mApi.setWindowSource(mMagnifierWindow, source)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kWarning)
        << kCaptureImageLabel << "Failed to call MagSetWindowSource: " << error << rect;
    return false;
  }
  return mLastCaptureSucceeded;
}

BOOL CALLBACK ScreenCapturerWinMagnifier::OnScaling(HWND window, void* source,
                                                    MAGIMAGEHEADER sourceHeader, void*,
                                                    MAGIMAGEHEADER, RECT, RECT, HRGN) {
  // A callback that finds no capturer touches none, and the capture counts as failed. Nothing
  // may unwind through the API that calls it.
  return NoThrow(TRUE, [&] {
    HWND host = GetParent(window);
    const LONG_PTR user = host ? GetWindowLongPtrW(host, GWLP_USERDATA) : 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a window's user data is kept as a number
    auto* owner = reinterpret_cast<ScreenCapturerWinMagnifier*>(user);
    if (owner && owner->mMagnifierWindow == window) owner->OnCaptured(source, sourceHeader);
    return TRUE;
  });
}

void ScreenCapturerWinMagnifier::OnCaptured(const void* pixels, const MAGIMAGEHEADER& header) {
  SharedCaptureFrame* current = mPipeline.Queue().Current();
  if (!current) return;
  unsigned bytesPerPixel = 0;
  const bool isRgba = IsEqualGUID(header.format, kWicPixelFormat32bppRgba);
  if (!MagnifierImageMatches(header, current->Size(), current->Stride(), &bytesPerPixel)) {
    KRO_TRACE_LOG(LogSeverity::kWarning) << "kro::ScreenCapturerWinMagnifier::OnCaptured: "
                                         << "Output format does not match the captured format: "
                                         << "width = " << header.width << ", "
                                         << "height = " << header.height << ", "
                                         << "stride = " << header.stride << ", "
                                         << "bpp = " << bytesPerPixel << ", "
                                         << "pixel format RGBA ? " << (isRgba ? 1 : 0) << ".";
    return;
  }
  current->BlitFrom(static_cast<const uint8_t*>(pixels), static_cast<int32_t>(header.stride),
                    PixelRect::FromSize(current->Size()));
  mLastCaptureSucceeded = true;
}

}  // namespace kro
