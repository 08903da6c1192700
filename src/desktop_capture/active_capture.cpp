#include "desktop_capture/active_capture.h"

#include <algorithm>

#include "base/clock.h"
#include "base/no_throw.h"
#include "core/device_thread.h"
#include "desktop_capture/message_wait.h"
#include "kro/kro.h"

namespace kro {

std::optional<int> CaptureIntervalMs(int rate) {
  if (rate == 0) return std::nullopt;
  return 1000 / rate;
}

int64_t CapturePauseMs(int intervalMs, int64_t captureMs) {
  return std::max<int64_t>(0, intervalMs - captureMs);
}

ActiveCapture::ActiveCapture(const SourceKind& kind, const std::string& prefix,
                             const CaptureSettings& settings)
    : mKind(kind),
      mPrefix(prefix),
      mDrawCursor(settings.drawCursor),
      mCapturer(kind.MakeCapturer(settings.options)) {}

ActiveCapture::~ActiveCapture() {
  Stop();
  mComposer.reset();
  mCapturer.reset();
}

int ActiveCapture::Start(const std::string& id, int rate) {
  mSourceId = id;
  mFrameSink.SetSourceId(id);
  return Run(rate);
}

int ActiveCapture::StartRegion(const std::string& id, int rate, int top, int bottom, int left,
                               int right) {
  mSourceId = id;
  mFrameSink.SetSourceId(id);
  const std::optional<CaptureCrop> crop = MakeCaptureCrop(top, bottom, left, right);
  if (!crop) return -1;
  mFrameSink.SetCrop(*crop);
  return Run(rate);
}

int ActiveCapture::Run(int rate) {
  const std::optional<int> interval = CaptureIntervalMs(rate);
  if (!interval) return -1;
  mIntervalMs = *interval;
  if (!SelectSource()) return -1;
  mStop = false;
  Active()->Start(&mFrameSink);
  mThread = CreateWorkerThread(&ActiveCapture::CaptureThreadProc, this, "capture_destop");
  if (!mThread || !mThread->Start()) {
    mThread.reset();
    return -1;
  }
  return 0;
}

int ActiveCapture::Snapshot(const std::string& id, int width, int height, const std::string& path) {
  mSourceId = id;
  mSnapshotSink.SetRequest(path, width, height);
  if (!SelectSource()) return -1;
  Active()->Start(&mSnapshotSink);
  CaptureOnce();
  CaptureOnce();
  Active()->EndCapturing();
  return mSnapshotSink.Written() ? 0 : -1;
}

void ActiveCapture::Stop() {
  mStop = true;
  mStopRequested.Set();
  if (!mThread) return;
  WaitServingSentMessages(mThreadDone.Native());
  mThread->Stop();
  mThread.reset();
}

bool ActiveCapture::LetGo() {
  if (!mThread) return false;
  mReportsOwnEnd = true;
  mStop = true;
  mStopRequested.Set();
  return true;
}

bool ActiveCapture::Ended() const {
  return !mThread || WaitForSingleObject(mThreadDone.Native(), 0) == WAIT_OBJECT_0;
}

bool ActiveCapture::SelectSource() {
  const long number = ParseSourceNumber(mSourceId.c_str(), mPrefix.size());
  std::vector<DesktopSource> sources;
  mKind.List(*mCapturer, &sources);
  for (const DesktopSource& source : sources) {
    if (source.id != number) continue;
    mKind.Select(*mCapturer, source.id);
    if (mDrawCursor) {
      mComposer = std::make_unique<CursorComposer>(std::move(mCapturer),
                                                   mKind.MakeCursorMonitor(source.id));
    }
    return true;
  }
  return false;
}

void ActiveCapture::CaptureOnce() {
  if (Capturer* capturer = Active()) capturer->Capture(PixelRegion());
}

bool ActiveCapture::CaptureThreadProc(void* arg) {
  auto& self = *static_cast<ActiveCapture*>(arg);
  self.mCaptureThreadId = GetCurrentThreadId();
  const DeviceThreadScope deviceThread;
  if (self.mStop) {
    NoThrow(false, [&] {
      self.Active()->EndCapturing();
      return true;
    });
    // Last, so that the end follows every frame of this source.
    if (self.mReportsOwnEnd) {
      NoThrow(0, [&] { return Kro_OnVideoCaptureDidStop(self.mSourceId.c_str()); });
    }
    self.mThreadDone.Set();
    return false;
  }
  const int64_t start = CurrentTickMs();
  // A capture that fails (an allocation refused) loses that frame; the capture keeps its rhythm.
  NoThrow(false, [&] {
    self.CaptureOnce();
    return true;
  });
  // The pause ends early when a stop is asked for, so that stopping does not wait for it, and
  // serves the windows a capturer made on this thread.
  WaitServingMessages(self.mStopRequested.Native(),
                      CapturePauseMs(self.mIntervalMs, CurrentTickMs() - start));
  return true;
}

}  // namespace kro
