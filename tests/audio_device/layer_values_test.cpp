// The layer's fixed entries, index shifts and percent volumes.
#include <gtest/gtest.h>

#include "audio_device/entry_ids.h"

namespace {

using namespace kro;

TEST(EntryIds, FixedEntriesMatchInAnyCaseDeviceIdsExactly) {
  EXPECT_TRUE(IsEntryId("DeFaUlT", kDefaultEntryId));
  EXPECT_TRUE(IsEntryId("LOOPBACK", kLoopbackEntryId));
  EXPECT_FALSE(IsEntryId("defaults", kDefaultEntryId));
  EXPECT_FALSE(IsEntryId("defaul", kDefaultEntryId));
  EXPECT_FALSE(IsEntryId(nullptr, kDefaultEntryId));

  EXPECT_TRUE(SameStartedId("Default", "DEFAULT"));
  EXPECT_FALSE(SameStartedId("Default", "{0.0.0.00000000}.{abc}"));
  EXPECT_TRUE(SameStartedId("{0.0.0.00000000}.{Abc}", "{0.0.0.00000000}.{Abc}"));
  EXPECT_FALSE(SameStartedId("{0.0.0.00000000}.{Abc}", "{0.0.0.00000000}.{abc}"));
  EXPECT_FALSE(SameStartedId("speaker", nullptr));
}

TEST(EntryIds, DeviceIndexMustFitSixteenBitsAndNeverNameTheDefault) {
  struct Case {
    int index, fixed;
    bool fits;
    uint16_t device;
  };
  for (const Case c :
       {Case{1, 1, true, 0}, Case{2, 2, true, 0}, Case{0xFFFF, 1, true, 0xFFFE},
        Case{0x10000, 1, false, 0}, Case{0x10001, 2, false, 0}, Case{0x10001, 1, false, 0},
        Case{0, 1, false, 0}, Case{-5, 1, false, 0}, Case{INT32_MIN, 2, false, 0}}) {
    uint16_t device = 7;
    EXPECT_EQ(DeviceIndexOfEntry(c.index, c.fixed, &device), c.fits) << c.index;
    if (c.fits) {
      EXPECT_EQ(device, c.device);
    }
  }
}

TEST(EntryIds, PercentScalesAgainstTheMaximum) {
  struct Case {
    int percent;
    uint32_t max;
    bool valid;
    uint32_t volume;
  };
  for (const Case c :
       {Case{50, 255, true, 127}, Case{100, 65535, true, 65535}, Case{0, 65535, true, 0},
        Case{33, 100, true, 33}, Case{101, 255, false, 0}, Case{-1, 255, false, 0}}) {
    uint32_t volume = 99;
    EXPECT_EQ(VolumeFromPercent(c.percent, c.max, &volume), c.valid) << c.percent;
    if (c.valid) {
      EXPECT_EQ(volume, c.volume) << c.percent;
    }
  }
}

}  // namespace
