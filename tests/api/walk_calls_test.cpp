// Calls made inside a walk of a callback list while a host thread waits to add a callback to the
// same list. A slim reader/writer lock queues new shared requests behind a waiting writer, so a
// call that takes the walked list again on the walking thread would wait for itself for good;
// every test runs under a watchdog. Streams here are the host's own, pushed through the entry
// points; the devices' own stops are tested with their devices.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kro/kro.h"
#include "support/waiting_writer.h"
#include "support/slim_mutex.h"
#include "support/wait.h"
#include "support/watchdog.h"

namespace {

using kro::test::WaitFor;
using kro::test::WaitingWriter;

// What one side of the core offers a host-pushed stream: its entry point, its end and its list.
struct Side {
  const char* name;
  void (*push)(const char* id);
  void (*didStop)(const char* id);
  void (*addRecorder)(void* user);
  void (*removeRecorder)(void* user);
};

void PrintTo(const Side& side, std::ostream* out) {
  *out << side.name;
}

struct Seen {
  std::string id;
  bool end;
};

// Records what reaches the list's callbacks, and runs the armed action once inside the walk that
// carries the cue id.
struct Recorder {
  kro::test::SlimMutex lock;
  std::vector<Seen> seen;  // guarded by lock
  std::string cue;
  std::function<void()> action;
  std::atomic<bool> armed{false};

  void See(const char* id, bool end) {
    {
      std::lock_guard guard(lock);
      seen.push_back({id, end});
    }
    if (!end && cue == id && armed.exchange(false)) action();
  }
  std::vector<Seen> Of(const std::string& id) {
    std::lock_guard guard(lock);
    std::vector<Seen> of;
    for (const Seen& item : seen) {
      if (item.id == id) of.push_back(item);
    }
    return of;
  }
  int IndexOf(const std::string& id, bool end) {
    std::lock_guard guard(lock);
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].id == id && seen[i].end == end) return static_cast<int>(i);
    }
    return -1;
  }
};

int KRO_CALL RecordRender(void* user, const char* id, int, int, int, int*, int*, uint8_t* data,
                          int) {
  static_cast<Recorder*>(user)->See(id, data == nullptr);
  return 1;
}
int KRO_CALL RecordInput(void* user, const char* id, int, int, int16_t* pcm, int, int*, int, int,
                         int) {
  static_cast<Recorder*>(user)->See(id, pcm == nullptr);
  return 0;
}
int KRO_CALL IgnoreRender(void*, const char*, int, int, int, int*, int*, uint8_t*, int) {
  return 0;
}
int KRO_CALL IgnoreInput(void*, const char*, int, int, int16_t*, int, int*, int, int, int) {
  return 0;
}

void PushCapture(const char* id) {
  std::vector<uint8_t> frame(16 * 16 * 3 / 2, 128);
  int width = 16, height = 16;
  Kro_OnVideoCapture(id, 0, 0, 0, &width, &height, frame.data(), nullptr);
}
void PushInput(const char* id) {
  std::vector<int16_t> pcm(480, 1000);
  Kro_OnAudioInput(id, 48000, 1, pcm.data(), 960, nullptr, 0, 0, 0);
}

int gIgnored;

const Side kSides[] = {
    {"Render", PushCapture, [](const char* id) { Kro_OnVideoCaptureDidStop(id); },
     [](void* user) { Kro_VideoRenderAddCallback(user, &RecordRender); },
     [](void* user) { Kro_VideoRenderRemoveCallback(user); }},
    {"AudioInput", PushInput, [](const char* id) { Kro_OnAudioInputDidStop(id); },
     [](void* user) { Kro_AudioInputAddCallback(user, &RecordInput); },
     [](void* user) { Kro_AudioInputRemoveCallback(user); }},
};

void AddAndRemoveAnother(const Side& side) {
  if (side.push == PushCapture) {
    Kro_VideoRenderAddCallback(&gIgnored, &IgnoreRender);
    Kro_VideoRenderRemoveCallback(&gIgnored);
  } else {
    Kro_AudioInputAddCallback(&gIgnored, &IgnoreInput);
    Kro_AudioInputRemoveCallback(&gIgnored);
  }
}

class WalkCalls : public testing::TestWithParam<Side> {
 protected:
  void SetUp() override { GetParam().addRecorder(&mRecorder); }
  void TearDown() override { GetParam().removeRecorder(&mRecorder); }

  // Unique per test, so that the started-device table holds nothing of an earlier test.
  std::string Id(const char* what) const {
    return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           GetParam().name + "-" + what;
  }

  Recorder mRecorder;
  kro::test::Watchdog mWatchdog{std::chrono::seconds(240)};
};

// The end of another stream, called for inside the walk, goes through the same list once the
// walk has let go of it: before, it took the list's shared lock a second time behind the waiting
// writer.
TEST_P(WalkCalls, EndOfAnotherStreamFollowsTheWalk) {
  const Side& side = GetParam();
  const std::string walked = Id("walked"), ended = Id("ended");
  side.push(ended.c_str());
  WaitingWriter writer([&] { AddAndRemoveAnother(side); });
  mRecorder.cue = walked;
  mRecorder.action = [&] {
    writer.GoAndLetItQueue();
    side.didStop(ended.c_str());
    // Still inside the walk: the end waits for it.
    EXPECT_EQ(mRecorder.IndexOf(ended, true), -1);
  };
  mRecorder.armed = true;
  side.push(walked.c_str());

  EXPECT_TRUE(WaitFor([&] { return writer.Done(); }));
  const int frame = mRecorder.IndexOf(walked, false);
  const int end = mRecorder.IndexOf(ended, true);
  ASSERT_GE(end, 0) << "the end of the other stream never came";
  EXPECT_GT(end, frame);
  side.didStop(walked.c_str());
}

// A held end whose id started again before the walk let go is dropped: the new stream's media
// came first, and an end after it would end the new stream, or, when that stream has had its own
// end meanwhile, follow it as an end of nothing.
TEST_P(WalkCalls, HeldEndOfARestartedStreamIsDropped) {
  const Side& side = GetParam();
  for (const bool endedAgain : {false, true}) {
    SCOPED_TRACE(endedAgain ? "restarted and ended meanwhile" : "restarted meanwhile");
    const std::string walked = Id(endedAgain ? "walked-ended" : "walked");
    const std::string restarted = Id(endedAgain ? "restarted-ended" : "restarted");
    side.push(restarted.c_str());
    mRecorder.cue = walked;
    mRecorder.action = [&] {
      side.didStop(restarted.c_str());
      // Another host thread starts the stream again while this walk goes on.
      std::thread([&] {
        side.push(restarted.c_str());
        if (endedAgain) side.didStop(restarted.c_str());
      }).join();
    };
    mRecorder.armed = true;
    side.push(walked.c_str());

    const std::vector<Seen> seen = mRecorder.Of(restarted);
    ASSERT_EQ(seen.size(), endedAgain ? 3u : 2u);
    EXPECT_FALSE(seen[0].end);
    EXPECT_FALSE(seen[1].end);
    // The restarted stream ends as any other.
    if (!endedAgain) side.didStop(restarted.c_str());
    EXPECT_EQ(mRecorder.Of(restarted).size(), 3u);
    EXPECT_TRUE(mRecorder.Of(restarted).back().end);
    side.didStop(walked.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, WalkCalls, testing::ValuesIn(kSides),
                         [](const testing::TestParamInfo<Side>& info) { return info.param.name; });

}  // namespace
