// Mutated option texts through every reader of the library, each text ending right before a
// no-access page: capture options of screens and windows, capture effects and panorama views,
// render effects and match actions. Every answer is a clear one and nothing reads past a text.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/guarded_buffer.h"
#include "support/log_capture.h"

namespace {

using kro::test::GuardedBuffer;

const char* const kSeeds[] = {
    R"({"mouse":1,"allowMagnification":true,"disableEffects":0,"disableCAPTUREBLT":1})",
    R"({"status":1,"yaw":30,"pitch":-10,"roll":5,"fov":90,"reset":1})",
    R"({"image":"C:\\no\\such.jpg","width":640,"height":480})",
    R"({"action":1,"x":0.5,"y":0.5,"zoom":2,"radius":0.25,"dx":1,"dy":-1,"timestamp":100})",
    R"({"key":"main","error":"\u00e9\"x","list":[1,2,{"a":[]}]})",
};

// Cuts, flips, inserts and drops bytes of a seed.
std::string Mutate(const std::string& seed, std::mt19937& random) {
  std::string text = seed;
  const int edits = 1 + static_cast<int>(random() % 4);
  const char specials[] = {'"', '\\', '{', '}', '[', ']', ':', ',', '\0', '\x80', 'u'};
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = random() % text.size();
    switch (random() % 4) {
      case 0:
        text.resize(at);
        break;
      case 1:
        text[at] = specials[random() % sizeof specials];
        break;
      case 2:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                    specials[random() % sizeof specials]);
        break;
      default:
        text.erase(at, 1);
        break;
    }
  }
  return text;
}

// The text with its NUL as the last byte before the guard page.
class GuardedText {
 public:
  explicit GuardedText(const std::string& text) : mBuffer(std::strlen(text.c_str()) + 1) {
    std::memcpy(mBuffer.Data(), text.c_str(), mBuffer.Size());
  }
  const char* Get() const { return reinterpret_cast<const char*>(mBuffer.Data()); }

 private:
  GuardedBuffer mBuffer;
};

TEST(Mutation, EveryOptionReaderTakesMangledTexts) {
  kro::test::LogCapture log;
  Kro_VideoInitialize(nullptr);
  void* const key = reinterpret_cast<void*>(0x5151);
  ASSERT_EQ(Kro_D3DSurfaceAdd(key, "mutated", 0, 0), 0);
  ASSERT_NE(Kro_D3DSurfaceStart(key, 1), nullptr);
  std::mt19937 random(77);
  int rounds = 0;
  for (const char* seed : kSeeds) {
    for (int i = 0; i < 150; ++i, ++rounds) {
      const GuardedText text(Mutate(seed, random));
      Kro_VideoCaptureEffect(0x100 | 0x200 | 0x400, text.Get());
      Kro_VideoCaptureEffect(0x20, text.Get());
      Kro_VideoRenderEffect(key, "mutated", 9, text.Get());
      for (int type = 0; type < 12; ++type) Kro_VideoRenderEffect(key, "mutated", type, text.Get());
      for (int mode = 0; mode < 4; ++mode) Kro_VideoRenderMatch(key, "mutated", mode, text.Get());
    }
  }
  Kro_VideoCaptureEffect(0, nullptr);
  Kro_VideoCaptureEffect(0x20, R"({"status":0})");
  EXPECT_EQ(Kro_VideoRenderRemoveAll(key), 0);
  EXPECT_EQ(Kro_VideoRenderStop(key), 0);
  Kro_VideoTerminate();
  EXPECT_EQ(rounds, 750);
}

}  // namespace
