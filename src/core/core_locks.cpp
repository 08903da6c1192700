#include "core/core_locks.h"

#include "core/locks_internal.h"

namespace kro {

std::unique_ptr<ReadWriteLock> gCallbackListLocks[5];
std::unique_ptr<ReadWriteLock> gDeviceTableLocks[5];

void CreateCoreLocks() {
  for (int kind = 0; kind < 5; ++kind) {
    if (!gDeviceTableLocks[kind]) gDeviceTableLocks[kind] = CreateReadWriteLock();
    if (!gCallbackListLocks[kind]) gCallbackListLocks[kind] = CreateReadWriteLock();
  }
}

void DeleteCoreLocks() {
  for (int kind = 0; kind < 5; ++kind) {
    gDeviceTableLocks[kind].reset();
    gCallbackListLocks[kind].reset();
  }
}

}  // namespace kro
