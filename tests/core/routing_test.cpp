// The routing of capture calls to modules, on stand-in modules that record what reaches them.
#include <gtest/gtest.h>

#include <string>

#include "core/capture_routing.h"

namespace {

// Answers its effect result and records the effect calls it gets; the rest is never reached.
class StandInModule : public kro::VideoCapture {
 public:
  explicit StandInModule(int effectResult) : mEffectResult(effectResult) {}
  int GetCount() override { return 0; }
  int GetName(int, char*, char*) override { return -1; }
  int GetOrient(const char*, int*, int*) override { return -1; }
  int Start(const char*, int, int, int) override { return -1; }
  int Stop(const char*) override { return -1; }
  int StopAll() override { return -1; }
  int Rotate(const char*, int) override { return -1; }
  int Effect(int, const char*) override {
    ++effects;
    return mEffectResult;
  }
  int GetCapability(int, int, int*) override { return -1; }
  int Snapshot(const char*, int, int, const char*) override { return -1; }
  int effects = 0;

 private:
  int mEffectResult;
};

TEST(CaptureRouting, IdsLongerThanAPrefixGoToItsModule) {
  StandInModule camera(0), screen(0), window(0);
  const kro::CaptureModules modules{&camera, &screen, &window, "desktop_capture_id",
                                    "window_capture_id"};
  struct Case {
    const char* id;
    kro::VideoCapture* module;
  };
  for (const Case c : {Case{"desktop_capture_id_0", &screen}, Case{"desktop_capture_idx", &screen},
                       Case{"window_capture_id_7", &window}, Case{"desktop_capture_id", nullptr},
                       Case{"Desktop_capture_id_0", nullptr}, Case{"window_capture_i", nullptr},
                       Case{"", nullptr}, Case{nullptr, nullptr}}) {
    EXPECT_EQ(kro::DesktopModuleOf(modules, c.id), c.module) << (c.id ? c.id : "(null)");
  }
  const kro::CaptureModules noScreen{&camera, nullptr, &window, "desktop_capture_id",
                                     "window_capture_id"};
  EXPECT_EQ(kro::DesktopModuleOf(noScreen, "desktop_capture_id_0"), nullptr);
}

// Each bit reaches the modules it names; their refusals, or a named module that is missing,
// answer -1 before the camera module is asked.
TEST(CaptureRouting, EffectBitsReachTheirModulesAndTheCameraLast) {
  struct Case {
    unsigned flags;
    int screenResult, windowResult;
    bool withScreen, withWindow;
    int result, screenCalls, windowCalls, cameraCalls;
  };
  for (const Case c : {
           Case{0x100, 0, 0, true, true, 0, 1, 1, 1},
           Case{0x100, -1, 0, true, true, -1, 1, 1, 0},  // either refusal fails the switch
           Case{0x100, 0, -1, true, true, -1, 1, 1, 0},
           Case{0x100, 0, 0, false, false, 0, 0, 0, 1},
           Case{0x200, 0, -1, true, true, 0, 1, 0, 1},
           Case{0x200, -1, 0, true, true, -1, 1, 0, 0},
           Case{0x200, 0, 0, false, true, -1, 0, 0, 0},
           Case{0x400, -1, 0, true, true, 0, 0, 1, 1},
           Case{0x400, 0, 0, true, false, -1, 0, 0, 0},
           Case{0x600, 0, -1, true, true, -1, 1, 1, 0},
           Case{0x80, -1, -1, true, true, 0, 0, 0, 1},
       }) {
    StandInModule camera(0), screen(c.screenResult), window(c.windowResult);
    const kro::CaptureModules modules{&camera, c.withScreen ? &screen : nullptr,
                                      c.withWindow ? &window : nullptr};
    EXPECT_EQ(kro::RouteCaptureEffect(modules, c.flags, "{}"), c.result) << std::hex << c.flags;
    EXPECT_EQ(screen.effects, c.screenCalls) << std::hex << c.flags;
    EXPECT_EQ(window.effects, c.windowCalls) << std::hex << c.flags;
    EXPECT_EQ(camera.effects, c.cameraCalls) << std::hex << c.flags;
  }
  EXPECT_EQ(kro::RouteCaptureEffect({}, 0x2, "{}"), -1) << "no camera module";
}

}  // namespace
