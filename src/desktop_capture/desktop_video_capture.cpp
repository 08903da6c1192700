#include "desktop_capture/desktop_video_capture.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "core/device_thread.h"
#include "kro/kro.h"

namespace kro {
namespace {

// Copies text into a 512-byte buffer, cut at a UTF-8 character boundary when it is longer.
void CopyName(const std::string& text, char* out) {
  size_t length = std::min(text.size(), static_cast<size_t>(kSourceIdCapacity - 1));
  while (length < text.size() && length > 0 &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

bool FitsSourceId(const char* id) {
  return id && std::strlen(id) < static_cast<size_t>(kSourceIdCapacity);
}

}  // namespace

DesktopVideoCapture::DesktopVideoCapture(const SourceKind& kind, const char* idPrefix)
    : mKind(kind), mPrefix(idPrefix), mListCapturer(kind.MakeCapturer(mSettings.options)) {}

DesktopVideoCapture::~DesktopVideoCapture() {
  StopCaptures();
  mLetGo.clear();
  mListCapturer.reset();
}

std::vector<DesktopSource> DesktopVideoCapture::ReadSources() {
  std::vector<DesktopSource> sources;
  if (!mKind.List(*mListCapturer, &sources)) sources.clear();
  return sources;
}

int DesktopVideoCapture::GetCount() {
  return static_cast<int>(ReadSources().size());
}

int DesktopVideoCapture::GetName(int index, char* id, char* name) {
  const std::vector<DesktopSource> sources = ReadSources();
  if (index < 0 || static_cast<size_t>(index) >= sources.size()) return -1;
  if (id) CopyName(FormatSourceId(mPrefix, sources[index].id), id);
  if (name) CopyName(sources[index].title, name);
  return 0;
}

ActiveCapture* DesktopVideoCapture::Register(const char* id) {
  // Ids that do not fit the 512-byte id texts are refused before anything is registered.
  if (!FitsSourceId(id) || mCaptures.count(id)) return nullptr;
  // The old thread's end of stream would end the new stream.
  if (!JoinLetGo(id)) {
    LogError("capture %s is still stopping", id);
    return nullptr;
  }
  auto capture = std::make_unique<ActiveCapture>(mKind, mPrefix, mSettings);
  ActiveCapture* registered = capture.get();
  mCaptures.emplace(id, std::move(capture));
  return registered;
}

int DesktopVideoCapture::Start(const char* id, int, int, int fps) {
  ActiveCapture* capture = Register(id);
  return capture ? capture->Start(id, fps) : -1;
}

int DesktopVideoCapture::StartRegion(const char* id, int fps, int top, int bottom, int left,
                                     int right) {
  ActiveCapture* capture = Register(id);
  return capture ? capture->StartRegion(id, fps, top, bottom, left, right) : -1;
}

int DesktopVideoCapture::Stop(const char* id) {
  if (!id) return 0;
  const auto found = mCaptures.find(id);
  if (found == mCaptures.end()) return 0;
  if (found->second->IsCaptureThread()) return -1;
  std::unique_ptr<ActiveCapture> capture = std::move(found->second);
  mCaptures.erase(found);
  End(id, std::move(capture));
  JoinLetGo(nullptr);
  return 0;
}

int DesktopVideoCapture::StopAll() {
  return StopCaptures();
}

int DesktopVideoCapture::StopCaptures() {
  // The caller's own capture runs on: it cannot wait for itself.
  int result = 0;
  for (auto it = mCaptures.begin(); it != mCaptures.end();) {
    if (it->second->IsCaptureThread()) {
      result = -1;
      ++it;
      continue;
    }
    std::unique_ptr<ActiveCapture> capture = std::move(it->second);
    const std::string id = it->first;
    it = mCaptures.erase(it);
    End(id, std::move(capture));
  }
  JoinLetGo(nullptr);
  return result;
}

void DesktopVideoCapture::End(const std::string& id, std::unique_ptr<ActiveCapture> capture) {
  if (!MayWaitForDeviceThread() && capture->LetGo()) {
    mLetGo.push_back(std::move(capture));
    return;
  }
  capture.reset();
  Kro_OnVideoCaptureDidStop(id.c_str());
}

bool DesktopVideoCapture::JoinLetGo(const char* id) {
  const bool mayWait = MayWaitForDeviceThread();
  bool joined = true;
  std::erase_if(mLetGo, [&](const std::unique_ptr<ActiveCapture>& capture) {
    if (capture->Ended()) return true;
    if (!id || capture->SourceId() != id) return false;
    if (!mayWait) joined = false;
    return mayWait;
  });
  return joined;
}

int DesktopVideoCapture::Effect(int flags, const char* json) {
  return ApplyCaptureEffect(flags, json, &mSettings);
}

int DesktopVideoCapture::Snapshot(const char* id, int width, int height, const char* path) {
  if (!FitsSourceId(id) || !path) return -1;
  CaptureSettings settings = mSettings;
  settings.drawCursor = false;
  ActiveCapture capture(mKind, mPrefix, settings);
  return capture.Snapshot(id, width, height, path);
}

}  // namespace kro
