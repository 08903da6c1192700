/*
 * Feeds frames to the renderers through the registered video callbacks and records the events and
 * log lines that come back. The event and log recorders each occupy a process-wide slot from
 * constructor to destructor, so two of the same kind must not overlap. AttachLikeTheLibrary
 * prepares the window class, core locks and shader compiler that the renderer tests ask for before
 * they make a renderer.
 */
#include "video_render/render_fixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "core/callback_list.h"
#include "core/core_locks.h"
#include "core/events.h"
#include "core/shader_compiler.h"

namespace kro::test {
std::string PathName(int shaderMode) {
  return shaderMode == kShaderPath ? "Shaders" : "FixedFunction";
}

int PushFrame(const char* id, const I420Frame* frame, int angle, int mirror, int sourceType,
              int timestamp) {
  if (!frame) return PushBytes(id, 0, 0, nullptr, angle, mirror, sourceType, timestamp);
  // The cast only suits the callback's signature. Tests push one const frame many times, so a
  // callback that wrote to it would spoil later pushes.
  return PushBytes(id, frame->width, frame->height, const_cast<uint8_t*>(frame->data.data()), angle,
                   mirror, sourceType, timestamp);
}

int PushBytes(const char* id, int width, int height, uint8_t* data, int angle, int mirror,
              int sourceType, int timestamp) {
  int taken = 0;
  ForEachCallback(CallbackKind::kVideoRender, [&](void* user, void* function) {
    const auto callback = reinterpret_cast<KroVideoRenderCallback>(function);
    // Without data the size pointers are null too. The results are summed over the callbacks, so
    // no registered callback gives 0.
    taken += callback(user, id, sourceType, angle, mirror, data ? &width : nullptr,
                      data ? &height : nullptr, data, timestamp);
    return true;
  });
  return taken;
}

RenderEvents::RenderEvents() {
  gVideoListener = &EventRecorder::Listener;
}

RenderEvents::~RenderEvents() {
  // The slot is cleared, not restored: a listener set before this object is gone afterwards.
  gVideoListener = nullptr;
}

bool RenderEvents::Has(int code, const std::string& fragment) const {
  for (const RecordedEvent& event : Events(code)) {
    if (event.json.find(fragment) != std::string::npos) return true;
  }
  return false;
}

namespace {
std::atomic<RenderLog*> gRenderLog{nullptr};
}  // namespace

RenderLog::RenderLog() : mThread(GetCurrentThreadId()) {
  // The pointer is set before the callback is installed, and the destructor undoes them in
  // reverse, so Receive finds its log while installed.
  gRenderLog = this;
  SetLogCallback(&RenderLog::Receive);
}

RenderLog::~RenderLog() {
  SetLogCallback(nullptr);
  gRenderLog = nullptr;
}

void RenderLog::Receive(int, const char* text) {
  if (RenderLog* log = gRenderLog.load()) {
    std::lock_guard<std::mutex> guard(log->mMutex);
    log->mLines.push_back({GetCurrentThreadId(), text});
  }
}

bool RenderLog::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> guard(mMutex);
  for (const Line& line : mLines) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Other threads are those that did not construct this log, so build it on the test's own thread.
std::vector<std::string> RenderLog::LinesOfOtherThreads() const {
  std::lock_guard<std::mutex> guard(mMutex);
  std::vector<std::string> lines;
  for (const Line& line : mLines) {
    if (line.thread != mThread) lines.push_back(line.text);
  }
  return lines;
}

void RenderLog::Clear() {
  std::lock_guard<std::mutex> guard(mMutex);
  mLines.clear();
}

bool AttachLikeTheLibrary() {
  // The static registers the class once per process; registering the same name again would fail
  // and return 0.
  static const ATOM kroClass = [] {
    WNDCLASSW windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KRO";
    return RegisterClassW(&windowClass);
  }();
  if (!kroClass) return false;
  static const bool locks = [] {
    CreateCoreLocks();
    return true;
  }();
  (void)locks;
  if (std::getenv("KRO_TEST_LOG")) {
    // A RenderLog replaces this callback and clears it when destroyed, so the echo returns only
    // with another call here.
    SetLogCallback(
        [](int level, const char* text) { std::fprintf(stderr, "%d %s\n", level, text); });
  }
  LoadLibraryW(L"D3DCompiler_43.dll");
  HMODULE compiler = LoadLibraryW(L"d3dx9_43.dll");
  // The module is not freed, which keeps the entry valid. Without it a null entry is still set,
  // and the answer is false.
  void* entry =
      compiler ? reinterpret_cast<void*>(GetProcAddress(compiler, "D3DXCompileShader")) : nullptr;
  SetShaderCompilerEntry(entry);
  return entry != nullptr;
}

}  // namespace kro::test
