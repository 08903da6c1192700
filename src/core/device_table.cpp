#include "core/device_table.h"

#include <map>
#include <set>

#include "base/log.h"
#include "base/no_throw.h"
#include "core/locks_internal.h"

namespace kro {
namespace {

using DeviceMap = std::map<std::string, DeviceInfo, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;

// Each map, and each set of ids whose end a walk holds, is guarded by its entry of
// gDeviceTableLocks.
DeviceMap gDevices[kDeviceKindCount];
IdSet gHeldEnds[kDeviceKindCount];

DeviceMap& Map(DeviceKind kind) {
  return gDevices[static_cast<int>(kind)];
}
IdSet& HeldEnds(DeviceKind kind) {
  return gHeldEnds[static_cast<int>(kind)];
}
ReadWriteLock& Lock(DeviceKind kind) {
  return *gDeviceTableLocks[static_cast<int>(kind)];
}

}  // namespace

bool MarkDeviceStarted(DeviceKind kind, const char* id, DeviceInfo* io) {
  if (!id) return false;
  const bool render = kind == DeviceKind::kVideoRender && io;
  {
    SharedLockGuard guard(Lock(kind));
    const auto found = Map(kind).find(std::string_view(id));
    if (found != Map(kind).end()) {
      // The common case of every frame: nothing pending, nothing copied or allocated. A pending
      // snapshot must go to one frame only, so handing it out needs the exclusive side.
      if (!render) return false;
      if (found->second.snapshotWidth == 0 && found->second.snapshotHeight == 0) {
        io->sourceType = found->second.sourceType;
        io->snapshotWidth = io->snapshotHeight = 0;
        return false;
      }
    }
  }
  const bool inserted = NoThrow(false, [&] {
    ExclusiveLockGuard guard(Lock(kind));
    auto [entry, fresh] = Map(kind).try_emplace(id);
    if (!fresh) {
      if (render) {
        *io = entry->second;
        entry->second.snapshotWidth = 0;
        entry->second.snapshotHeight = 0;
      }
      return false;
    }
    entry->second = io ? *io : DeviceInfo{};
    const auto held = HeldEnds(kind).find(std::string_view(id));
    if (held != HeldEnds(kind).end()) HeldEnds(kind).erase(held);
    return true;
  });
  if (!inserted) return false;
  LogDebug("Evt:DeviceStarting %d %s", static_cast<int>(kind), id);
  return true;
}

bool MarkDeviceStartedNew(DeviceKind kind, const char* id) {
  return MarkDeviceStarted(kind, id, nullptr);
}

bool MarkDeviceStopped(DeviceKind kind, const char* id) {
  if (!id) return false;
  size_t erased;
  {
    ExclusiveLockGuard guard(Lock(kind));
    const auto found = Map(kind).find(std::string_view(id));
    erased = found != Map(kind).end() ? 1 : 0;
    if (erased) Map(kind).erase(found);
  }
  if (erased) LogDebug("Evt:DeviceStopped %d %s", static_cast<int>(kind), id);
  return erased != 0;
}

bool IsDeviceStarted(DeviceKind kind, const char* id) {
  if (!id) return false;
  SharedLockGuard guard(Lock(kind));
  return Map(kind).find(std::string_view(id)) != Map(kind).end();
}

bool HoldEndInsideWalk(DeviceKind kind, EventHold::Push push, const char* id) {
  if (!IsWalkingAnyList()) return false;
  const bool noted = NoThrow(false, [&] {
    ExclusiveLockGuard guard(Lock(kind));
    HeldEnds(kind).emplace(id);
    return true;
  });
  // Without its note the held end would never be due; the end is lost, not the call.
  if (!noted) {
    LogError("end of stream %s dropped", id);
    return true;
  }
  HoldPushInsideWalk(push, nullptr, id);
  return true;
}

bool TakeHeldEnd(DeviceKind kind, const char* id) {
  ExclusiveLockGuard guard(Lock(kind));
  const auto held = HeldEnds(kind).find(std::string_view(id));
  if (held == HeldEnds(kind).end()) return false;
  HeldEnds(kind).erase(held);
  // A start between the stop and its note left no note to take away; the running stream tells.
  return Map(kind).find(std::string_view(id)) == Map(kind).end();
}

int GetRenderSourceType(const char* renderId) {
  if (!renderId) return -1;
  SharedLockGuard guard(Lock(DeviceKind::kVideoRender));
  const auto& map = Map(DeviceKind::kVideoRender);
  const auto found = map.find(std::string_view(renderId));
  return found == map.end() ? -1 : found->second.sourceType;
}

int StubDrwSnapshot(const char* renderId, int width, int height, const char* path) {
  if (!renderId || !path || width == 0 || height == 0) {
    LogError("invalid param");
    return -1;
  }
  const int stored = NoThrow(-2, [&] {
    ExclusiveLockGuard guard(Lock(DeviceKind::kVideoRender));
    auto& map = Map(DeviceKind::kVideoRender);
    const auto found = map.find(std::string_view(renderId));
    if (found == map.end()) return -1;
    found->second.snapshotPath = path;
    found->second.snapshotWidth = width;
    found->second.snapshotHeight = height;
    return 0;
  });
  if (stored != -1) return stored == 0 ? 0 : -1;
  LogError("%s: invalid id `%s'", "StubDrwSnapshot", renderId);
  return -1;
}

}  // namespace kro
