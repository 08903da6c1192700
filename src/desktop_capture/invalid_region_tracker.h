// Collects the changed parts of a screen between two takes. Each operation is atomic with respect
// to the others, so invalidations may come from another thread than the one that takes.
#pragma once

#include <memory>

#include "base/lock.h"
#include "desktop_capture/pixel_region.h"

namespace kro {

class InvalidRegionTracker {
 public:
  InvalidRegionTracker() : mLock(CreateReadWriteLock()) {}

  void Invalidate(const PixelRegion& region) {
    ExclusiveLockGuard guard(*mLock);
    mInvalid.AddRegion(region);
  }
  void InvalidateAll(PixelSize size) {
    ExclusiveLockGuard guard(*mLock);
    mInvalid.AddRect(PixelRect::FromSize(size));
  }
  void ClearInvalid() {
    ExclusiveLockGuard guard(*mLock);
    mInvalid.Clear();
  }
  // out receives everything invalidated since the last take; the tracker starts empty again.
  void TakeInvalid(PixelRegion* out) {
    ExclusiveLockGuard guard(*mLock);
    out->Clear();
    out->Swap(mInvalid);
  }
  void SetLastFrameSize(PixelSize size) {
    ExclusiveLockGuard guard(*mLock);
    mLastFrameSize = size;
  }

 private:
  std::unique_ptr<ReadWriteLock> mLock;
  PixelRegion mInvalid;      // guarded by mLock
  PixelSize mLastFrameSize;  // guarded by mLock
};

}  // namespace kro
