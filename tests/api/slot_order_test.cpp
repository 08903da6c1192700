// The interfaces whose table layout is fixed: their operations keep the first slots in declared
// order and the destructor follows them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "api/framework.h"
#include "core/audio_device.h"
#include "desktop_capture/capture_frame.h"
#include "desktop_capture/capturer.h"

namespace {

// With this compiler's ABI a pointer to a virtual member holds one more than the byte offset of
// its slot in the table, and no adjustment for a class without virtual bases.
template <typename Member>
std::ptrdiff_t Slot(Member member) {
  std::ptrdiff_t words[2];
  static_assert(sizeof member == sizeof words);
  std::memcpy(words, &member, sizeof words);
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(SlotOrder, OperationsComeFirstAndTheDestructorAfterThem) {
  EXPECT_EQ(Slot(&kro::Kro::VideoInitialize), 0);
  EXPECT_EQ(Slot(&kro::Kro::AudioTerminate), 3);
  EXPECT_EQ(Slot(&kro::AudioDevice::OutputGetCount), 0);
  EXPECT_EQ(Slot(&kro::AudioDevice::InputStopAll), 11);
  EXPECT_EQ(Slot(&kro::CaptureCallback::CreateSharedMemory), 0);
  EXPECT_EQ(Slot(&kro::CaptureCallback::OnCaptureCompleted), 1);
  EXPECT_EQ(Slot(&kro::SharedFrameCore::AddRef), 0);
  EXPECT_EQ(Slot(&kro::SharedFrameCore::Release), 1);
}

}  // namespace
