#include "desktop_capture/desktop_video_capture.h"

#include <algorithm>
#include <cstring>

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
  mCaptures.erase(found);
  Kro_OnVideoCaptureDidStop(id);
  return 0;
}

int DesktopVideoCapture::StopAll() {
  return StopCaptures();
}

int DesktopVideoCapture::StopCaptures() {
  const bool fromCaptureThread =
      std::any_of(mCaptures.begin(), mCaptures.end(),
                  [](const auto& entry) { return entry.second->IsCaptureThread(); });
  if (fromCaptureThread) return -1;
  for (auto& [id, capture] : mCaptures) {
    capture.reset();
    Kro_OnVideoCaptureDidStop(id.c_str());
  }
  mCaptures.clear();
  return 0;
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
