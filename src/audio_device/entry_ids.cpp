#include "audio_device/entry_ids.h"

#include <cstring>
#include <initializer_list>

namespace kro {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsEntryId(const char* id, const char* entry) {
  if (!id) return false;
  for (; *id && *entry; ++id, ++entry) {
    if (Lower(*id) != *entry) return false;
  }
  return *id == '\0' && *entry == '\0';
}

bool SameStartedId(const char* started, const char* id) {
  if (!started || !id) return false;
  for (const char* entry : {kDefaultEntryId, kLoopbackEntryId}) {
    if (IsEntryId(started, entry)) return IsEntryId(id, entry);
  }
  return std::strcmp(started, id) == 0;
}

bool DeviceIndexOfEntry(int index, int fixedEntries, uint16_t* device) {
  const int64_t shifted = int64_t{index} - fixedEntries;
  // 0xFFFF is not a list index: the devices read it as their default device.
  if (shifted < 0 || shifted >= 0xFFFF) return false;
  *device = static_cast<uint16_t>(shifted);
  return true;
}

bool VolumeFromPercent(int percent, uint32_t max, uint32_t* volume) {
  if (percent < 0 || percent > 100) return false;
  const uint32_t product = static_cast<uint32_t>(percent) * max;
  *volume = static_cast<uint32_t>(static_cast<float>(product) / 100.0f);
  return true;
}

}  // namespace kro
