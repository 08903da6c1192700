// The lock arrays behind the callback lists and the started-device table.
#pragma once

#include <memory>

#include "base/lock.h"

namespace kro {

extern std::unique_ptr<ReadWriteLock> gCallbackListLocks[5];
extern std::unique_ptr<ReadWriteLock> gDeviceTableLocks[5];

}  // namespace kro
