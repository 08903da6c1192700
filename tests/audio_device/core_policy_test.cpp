// The Core Audio device's figures on plain values.
#include <gtest/gtest.h>

#include <string>

#include "audio_device/core_audio/core_policy.h"

namespace {

using namespace kro::core_audio;

TEST(CorePolicy, StreamFiguresFromTheEngine) {
  EXPECT_EQ(RenderBufferDuration(44100), 300000);
  EXPECT_EQ(RenderBufferDuration(48000), 0);
  // 48 kHz stereo, 960-frame buffer, no latency, 10 ms period: 10 + 10 x 2.
  EXPECT_EQ(InitialPlayoutDelayMs(0, 100000, 960, 480), 30);
  EXPECT_EQ(InitialPlayoutDelayMs(0, 100000, 960, 0), 0);
  EXPECT_EQ(PlayoutDelayMs(48000, 48000, 47040, 48000), 20);
  EXPECT_EQ(PlayoutDelayMs(4410, 44100, 0, 0), 0) << "no clock frequency, no figure";
}

TEST(CorePolicy, RecordingDelayIsNeverNegative) {
  struct Case {
    uint32_t syncFrames, block;
    double now, factor;
    uint64_t packet;
    uint32_t delay;
  };
  for (const Case c : {Case{480, 480, 1000000.0, 1.0, 800000, 20},  // 10 held + 20 old - 10
                       Case{0, 480, 1000.0, 1.0, 1000, 0},          // -10 is 0
                       Case{7, 441, 500.0, 1.0, 100000, 0},         // a packet from the future
                       Case{441, 441, 0, 0, 0, 0}}) {
    EXPECT_EQ(RecordingDelayMs(c.syncFrames, c.block, c.now, c.factor, c.packet), c.delay)
        << c.syncFrames << " " << c.packet;
  }
}

TEST(CorePolicy, SyncBufferHoldsAnEngineBufferAndABlock) {
  EXPECT_EQ(SyncBufferFrames(960, 480), 1440u);
  EXPECT_EQ(SyncBufferFrames(100, 960), 1060u) << "however small the engine buffer";
}

TEST(CorePolicy, NotificationRolesAndStates) {
  EXPECT_EQ(SelectorOfRole(0), -2);
  EXPECT_EQ(SelectorOfRole(1), -3);
  EXPECT_EQ(SelectorOfRole(2), -1);
  EXPECT_EQ(SelectorOfRole(3), 0);
  struct Case {
    uint32_t state;
    int code;
    const char* name;
  };
  for (const Case c : {Case{1, 1, "ACTIVE"}, Case{2, 2, "DISABLED"}, Case{4, 3, "NOTPRESENT"},
                       Case{8, 4, "UNPLUGGED"}, Case{3, 0, "?????"}}) {
    EXPECT_EQ(StateCode(c.state), c.code);
    EXPECT_STREQ(StateName(c.state), c.name);
  }
}

// Names cut for a 512-byte buffer keep whole characters: 3-byte ideographs, 4-byte pairs, and
// a lone surrogate, which converts to a 3-byte replacement.
TEST(CorePolicy, Utf8CutKeepsWholeCharacters) {
  struct Case {
    std::wstring text;
    size_t budget, units;
  };
  const std::wstring ideographs(259, L'\u4e2d');
  std::wstring pairs;
  for (int i = 0; i < 130; ++i) pairs += L"\xD83D\xDE00";
  for (const Case& c : {Case{ideographs, 511, 170}, Case{pairs, 511, 254}, Case{pairs, 3, 0},
                        Case{L"ab\u00e9", 3, 2}, Case{L"ab\u00e9", 4, 3},
                        Case{L"a\xD800"
                             L"b",
                             4, 2},
                        Case{L"", 511, 0}}) {
    EXPECT_EQ(Utf16UnitsWithinUtf8Bytes(c.text.c_str(), c.budget), c.units)
        << c.text.size() << " units within " << c.budget;
  }
}

}  // namespace
