// The ids whose streams are running, per kind, as the frame entry points see them; a render id
// also carries one pending snapshot request.
#pragma once

#include <string>

#include "base/lock.h"
#include "core/event_hold.h"

namespace kro {

enum class DeviceKind : int {
  kVideoCapture = 0,
  kAudioOutput = 1,
  kAudioInput = 2,
  kVideoRender = 3,
  kUnused = 4,
};
inline constexpr int kDeviceKindCount = 5;

struct DeviceInfo {
  std::string snapshotPath;
  int sourceType = 0;
  int snapshotWidth = 0;
  int snapshotHeight = 0;

  bool HasSnapshot() const {
    return snapshotWidth != 0 && snapshotHeight != 0 && !snapshotPath.empty();
  }
};

// True when id was absent and is now started with *io; false when it was present (a render id
// then hands back and clears its pending snapshot in *io).
bool MarkDeviceStarted(DeviceKind kind, const char* id, DeviceInfo* io);
bool MarkDeviceStartedNew(DeviceKind kind, const char* id);
bool MarkDeviceStopped(DeviceKind kind, const char* id);
bool IsDeviceStarted(DeviceKind kind, const char* id);
// Holds push(nullptr, id), the end of id's stream, when the thread walks a callback list (see
// HoldPushInsideWalk), with a note that the next start of id takes away: by then the new stream's
// media, and maybe its own end, have gone out, and the held end would end the new stream or
// nothing. False when the thread walks no list, and the caller ends the stream at once.
bool HoldEndInsideWalk(DeviceKind kind, EventHold::Push push, const char* id);
// For the held push: whether that end is still due (noted, and id not running); takes the note.
bool TakeHeldEnd(DeviceKind kind, const char* id);
// The source type of a started render id, or -1.
int GetRenderSourceType(const char* renderId);
// 0 when the request was stored for a started render id, else -1.
int StubDrwSnapshot(const char* renderId, int width, int height, const char* path);

}  // namespace kro
