// The layer's view of device lists on plain values: the fixed entries, index shifts and
// percent volumes.
#pragma once

#include <cstdint>

namespace kro {

inline constexpr const char* kDefaultEntryId = "default";
inline constexpr const char* kLoopbackEntryId = "loopback";

// "default" and "loopback" are recognised in any letter case.
bool IsEntryId(const char* id, const char* entry);

// Whether started (the id a direction was started with) is what id names: the fixed entries in
// any letter case, device ids exactly.
bool SameStartedId(const char* started, const char* id);

// The device list index behind a layer entry, after fixedEntries fixed entries; false when it
// does not fit the device's 16-bit indexes or is 0xFFFF, which the devices read as a default.
bool DeviceIndexOfEntry(int index, int fixedEntries, uint16_t* device);

// The device volume for percent of max: the product as an unsigned 32-bit number, through a
// 32-bit float, divided by 100 and truncated. False for a percent outside 0 to 100.
bool VolumeFromPercent(int percent, uint32_t max, uint32_t* volume);

}  // namespace kro
