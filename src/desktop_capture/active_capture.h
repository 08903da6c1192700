// One started screen or window source (or one snapshot): its capturer, the optional cursor
// composer over it, its sinks and the "capture_destop" thread that paces the captures.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/event_base.h"
#include "base/thread.h"
#include "desktop_capture/capture_sinks.h"
#include "desktop_capture/capture_settings.h"
#include "desktop_capture/cursor_composer.h"
#include "desktop_capture/source_kind.h"

namespace kro {

// Milliseconds from one capture start to the next; none for a rate of 0. Rates above 1000 and
// negative rates give 0 or less: captures back to back.
std::optional<int> CaptureIntervalMs(int rate);
// The pause after a capture that took captureMs: what is left of the interval, never below 0.
// There is no catching up after a slow capture.
int64_t CapturePauseMs(int intervalMs, int64_t captureMs);

class ActiveCapture {
 public:
  ActiveCapture(const SourceKind& kind, const std::string& prefix, const CaptureSettings& settings);
  ActiveCapture(const ActiveCapture&) = delete;
  ActiveCapture& operator=(const ActiveCapture&) = delete;
  // Ends the capture thread first; see Stop.
  ~ActiveCapture();

  int Start(const std::string& id, int rate);
  int StartRegion(const std::string& id, int rate, int top, int bottom, int left, int right);
  // Two captures on the calling thread; 0 when the second was written as a JPEG file.
  int Snapshot(const std::string& id, int width, int height, const std::string& path);
  // Waits for the capture thread to finish its capture and leave, serving messages sent to the
  // calling thread's windows meanwhile, since the capture may be waiting for one of them.
  void Stop();
  // Asks the capture thread to end after the capture under way, without waiting for it: the
  // thread then reports the source stopped itself, after its last frame. False when there is no
  // thread to ask, and nothing was asked.
  bool LetGo();
  // True once the capture thread has left, or when there never was one.
  bool Ended() const;
  const std::string& SourceId() const { return mSourceId; }
  // True on this capture's own thread, where stopping it would wait for itself.
  bool IsCaptureThread() const { return mCaptureThreadId.load() == GetCurrentThreadId(); }

 private:
  static bool CaptureThreadProc(void* self);
  bool SelectSource();
  int Run(int rate);
  void CaptureOnce();
  Capturer* Active() const { return mComposer ? mComposer.get() : mCapturer.get(); }

  const SourceKind& mKind;
  std::string mPrefix;
  bool mDrawCursor;
  // Declared first so that they outlive the capturer and the composer that call them.
  SnapshotFrameSink mSnapshotSink;
  CaptureFrameSink mFrameSink;
  std::unique_ptr<Capturer> mCapturer;  // until a composer takes it over
  std::unique_ptr<CursorComposer> mComposer;
  std::string mSourceId;
  int mIntervalMs = 0;
  std::atomic<bool> mStop{true};
  std::atomic<bool> mReportsOwnEnd{false};  // set by LetGo before it sets mStop
  SyncEvent mStopRequested{true, false};
  SyncEvent mThreadDone{true, false};  // the run function has returned false
  std::unique_ptr<WorkerThread> mThread;
  // Written by the capture thread itself before it captures, so that a stop from its own
  // callbacks is recognised even before the thread's creation has returned to the starter.
  std::atomic<DWORD> mCaptureThreadId{0};
};

}  // namespace kro
