// The loopback's format rewrite and polling timer.
#include <windows.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include "audio_device/core_audio/loopback_capturer.h"

namespace {

constexpr GUID kFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kPcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

WAVEFORMATEXTENSIBLE Extensible(const GUID& subFormat) {
  WAVEFORMATEXTENSIBLE format = {};
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 8, 8, 32, 22};
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = 3;
  format.SubFormat = subFormat;
  return format;
}

TEST(LoopbackFormat, FloatMixFormatsBecomeSixteenBitPcm) {
  WAVEFORMATEX plain = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
  ASSERT_TRUE(kro::ConvertMixFormatToPcm16(&plain));
  EXPECT_EQ(plain.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(plain.wBitsPerSample, 16);
  EXPECT_EQ(plain.nBlockAlign, 4);
  EXPECT_EQ(plain.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(plain.nSamplesPerSec, 48000u);

  WAVEFORMATEXTENSIBLE extensible = Extensible(kFloat);
  ASSERT_TRUE(kro::ConvertMixFormatToPcm16(&extensible.Format));
  EXPECT_TRUE(IsEqualGUID(extensible.SubFormat, kPcm));
  EXPECT_EQ(extensible.Samples.wValidBitsPerSample, 16);
  EXPECT_EQ(extensible.Format.nBlockAlign, 4);
  EXPECT_EQ(extensible.dwChannelMask, 3u);
}

TEST(LoopbackFormat, OtherFormatsAreRefused) {
  WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
  EXPECT_FALSE(kro::ConvertMixFormatToPcm16(&pcm));
  WAVEFORMATEXTENSIBLE extensiblePcm = Extensible(kPcm);
  EXPECT_FALSE(kro::ConvertMixFormatToPcm16(&extensiblePcm.Format));
  EXPECT_EQ(extensiblePcm.Format.wBitsPerSample, 32) << "left as it was";
  EXPECT_FALSE(kro::ConvertMixFormatToPcm16(nullptr));
}

TEST(LoopbackFormat, TimerPollsEveryHalfPeriodAndAtLeastEveryMillisecond) {
  struct Case {
    LONGLONG period;
    LONGLONG due;
    LONG ms;
  };
  for (const Case c : {Case{100000, -50000, 5}, Case{30000, -15000, 1}, Case{10000, -5000, 1},
                       Case{1000, -500, 1}}) {
    const kro::LoopbackTimer timer = kro::LoopbackTimerOf(c.period);
    EXPECT_EQ(timer.firstDue100ns, c.due) << c.period;
    EXPECT_EQ(timer.periodMs, c.ms) << c.period;
  }
}

}  // namespace
