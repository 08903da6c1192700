// The interfaces keep the slot order that code built against them relies on: the operations in
// their order first, the destructor after them (two slots under this compiler's ABI).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/video_render.h"
#include "video_render/effect_fx.h"

namespace kro {
namespace {

// A pointer to a virtual member holds one more than the member's byte offset in the table.
template <typename Method>
std::ptrdiff_t SlotOf(Method method) {
  struct {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  } representation;
  static_assert(sizeof method == sizeof representation);
  std::memcpy(&representation, &method, sizeof representation);
  return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

TEST(SlotOrderTest, RendererOperationsComeBeforeTheDestructor) {
  EXPECT_EQ(0, SlotOf(&VideoRender::Start));
  EXPECT_EQ(1, SlotOf(&VideoRender::Stop));
  EXPECT_EQ(5, SlotOf(&VideoRender::Remove));
  EXPECT_EQ(10, SlotOf(&VideoRender::Effect));
  EXPECT_EQ(13, SlotOf(&VideoRender::InUse));
}

TEST(SlotOrderTest, EffectsReleaseShadersFirstThenTheDestructor) {
  EXPECT_EQ(0, SlotOf(&render::EffectFx::ReleaseShaders));
  // Slots 1 and 2 are the destructor's.
  EXPECT_EQ(3, SlotOf(&render::EffectFx::Load));
  EXPECT_EQ(4, SlotOf(&render::EffectFx::Update));
  EXPECT_EQ(5, SlotOf(&render::EffectFx::UniformData));
  EXPECT_EQ(6, SlotOf(&render::EffectFx::Hook));
}

}  // namespace
}  // namespace kro
