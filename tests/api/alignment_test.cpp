// The exports are safe to call with the stack alignment of a host built with MSVC.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro/kro.h"
#include "support/misaligned_call.h"

namespace {

#if defined(__i386__)
using kro::test::CallMisaligned;

uint32_t Word(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

int KRO_CALL Loud(void*, const char*, int, int, int16_t* buffer, int bytes) {
  for (int i = 0; i < bytes / 2; ++i) buffer[i] = static_cast<int16_t>(20000 + i);
  return bytes;
}

TEST(Alignment, EntryPointsRunWithAFourByteAlignedStack) {
  int user = 0;
  Kro_AudioOutputAddCallback(&user, &Loud);
  Kro_AudioOutputAddCallback(&user, &Loud);
  std::vector<int16_t> buffer(960);
  const uint32_t output[kro::test::kMisalignedArgs] = {Word("aligned-spk"), 48000, 2,
                                                       Word(buffer.data()), 1920};
  EXPECT_EQ(CallMisaligned(reinterpret_cast<const void*>(&Kro_OnAudioOutput), output), 0);
  EXPECT_EQ(buffer[0], 32767);
  Kro_AudioOutputRemoveCallback(&user);
  Kro_OnAudioOutputDidStop("aligned-spk");

  std::vector<int16_t> pcm(480 * 6, 3);
  const uint32_t input[kro::test::kMisalignedArgs] = {Word("aligned-mic"), 48000, 6,
                                                      Word(pcm.data()), 5760};
  EXPECT_EQ(CallMisaligned(reinterpret_cast<const void*>(&Kro_OnAudioInput), input), 0);
  Kro_OnAudioInputDidStop("aligned-mic");

  int width = 64, height = 48;
  std::vector<uint8_t> frame(64 * 48 * 3 / 2, 200);
  const uint32_t capture[kro::test::kMisalignedArgs] = {
      Word("aligned-cam"), 0, 0, 0, Word(&width), Word(&height), Word(frame.data()), 0};
  EXPECT_EQ(CallMisaligned(reinterpret_cast<const void*>(&Kro_OnVideoCapture), capture), 0);
  Kro_OnVideoCaptureDidStop("aligned-cam");
}
#else
TEST(Alignment, EntryPointsRunWithAFourByteAlignedStack) {
  GTEST_SKIP() << "the 64-bit calling convention always aligns the stack";
}
#endif

}  // namespace
