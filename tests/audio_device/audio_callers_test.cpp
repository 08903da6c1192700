// Every caller that the header allows controls the audio devices at once: host threads, the input
// callbacks, the output's producer, a video capture callback and the audio listener start and
// stop both inputs and the output at random, while another host thread adds and removes an input
// callback. Nothing may hang or crash, no block changes under its callbacks, and once a host has
// stopped everything, nothing runs, and every input's stream has ended exactly once.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kro/kro.h"
#include "support/wait.h"
#include "support/watchdog.h"

namespace {

using kro::test::WaitFor;

constexpr const char* kMicrophone = "default";
constexpr const char* kLoopback = "loopback";
constexpr const char* kOutput = "default";

// What the input callbacks were handed, in order: an id and whether it was the end.
struct Journal {
  struct Entry {
    std::string id;
    bool end;
    DWORD thread = GetCurrentThreadId();
  };
  std::mutex lock;
  std::vector<Entry> entries;  // guarded by lock

  void Clear() {
    std::lock_guard guard(lock);
    entries.clear();
  }
  void Add(const char* id, bool end) {
    std::lock_guard guard(lock);
    entries.push_back({id, end});
  }
  int Blocks() {
    std::lock_guard guard(lock);
    int blocks = 0;
    for (const Entry& entry : entries) blocks += !entry.end;
    return blocks;
  }
  // Empty when every stream of id that had blocks ended once, after its last block; else what
  // broke that.
  std::string CheckStreams(const char* id) {
    std::lock_guard guard(lock);
    bool running = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id != id) continue;
      if (entries[i].end && !running) return "an end of no stream" + Trail(i);
      running = !entries[i].end;
    }
    return running ? "blocks after the last end" : "";
  }
  // The entries before and just after entry at, with their threads. Called under lock.
  std::string Trail(size_t at) const {
    std::string trail = " at entry " + std::to_string(at) + ":";
    for (size_t i = at > 30 ? at - 30 : 0; i < entries.size() && i <= at + 3; ++i) {
      trail += "\n  " + entries[i].id + (entries[i].end ? " end" : "") + " on thread " +
               std::to_string(entries[i].thread);
    }
    return trail;
  }
};

// The controls a caller may make; each picks one at random.
struct Controls {
  std::atomic<bool> active{false};
  std::atomic<int> made{0};
  std::mutex randomLock;
  std::mt19937 random{20270103};

  int Pick(int count) {
    std::lock_guard guard(randomLock);
    return static_cast<int>(random() % static_cast<unsigned>(count));
  }
  // One in `chance` calls makes a control, while the controls are active.
  void Maybe(int chance) {
    if (!active || Pick(chance) != 0) return;
    ++made;
    switch (Pick(6)) {
      case 0:
        Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0);
        break;
      case 1:
        Kro_AudioInputStop(kMicrophone);
        break;
      case 2:
        Kro_AudioInputStart(kLoopback, 48000, 2, 0, 0);
        break;
      case 3:
        Kro_AudioInputStop(kLoopback);
        break;
      case 4:
        Kro_AudioOutputStart(kOutput, 48000, 2);
        break;
      default:
        Kro_AudioOutputStop(kOutput);
        break;
    }
  }
};

Controls gControls;
Journal gJournal;
std::atomic<int> gProduced{0};

std::atomic<int> gChangedBlocks{0};

// A block must stay as it was handed while its callback controls the devices.
int KRO_CALL Record(void*, const char* id, int, int, int16_t* pcm, int bytes, int*, int, int, int) {
  gJournal.Add(id, pcm == nullptr);
  if (!pcm) return 0;
  const std::vector<int16_t> handed(pcm, pcm + bytes / 2);
  gControls.Maybe(40);
  if (!std::equal(handed.begin(), handed.end(), pcm)) ++gChangedBlocks;
  return 0;
}

int KRO_CALL Produce(void*, const char*, int, int, int16_t* buffer, int bytes) {
  ++gProduced;
  for (int i = 0; i < bytes / 2; ++i) buffer[i] = static_cast<int16_t>((i % 96) * 300 - 14400);
  gControls.Maybe(40);
  return bytes;
}

int KRO_CALL ControlFromCapture(void*, const char*, int, int, int, int*, int*, uint8_t*,
                                KroEncodedFrameInfo*) {
  gControls.Maybe(4);
  return 0;
}

int KRO_CALL Listen(int, const char*, int) {
  gControls.Maybe(2);
  return 0;
}

int KRO_CALL Ignore(void*, const char*, int, int, int16_t*, int, int*, int, int, int) {
  return 0;
}

class AudioCallers : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", GetParam() ? "true" : "");
    gJournal.Clear();
    gControls.made = 0;
    gChangedBlocks = 0;
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    ASSERT_EQ(Kro_VideoInitialize(nullptr), 0);
    Kro_AudioSetListener(&Listen);
    Kro_AudioInputAddCallback(&gJournal, &Record);
    Kro_AudioOutputAddCallback(&gProduced, &Produce);
    Kro_VideoCaptureAddCallback(&gControls, &ControlFromCapture);
  }
  void TearDown() override {
    Kro_VideoCaptureRemoveCallback(&gControls);
    Kro_AudioInputRemoveCallback(&gJournal);
    Kro_AudioOutputRemoveCallback(&gProduced);
    Kro_AudioSetListener(nullptr);
    Kro_VideoTerminate();
    Kro_AudioTerminate();
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
  }
  kro::test::Watchdog mWatchdog{std::chrono::seconds(240)};
};

TEST_P(AudioCallers, StartAndStopAtOnceAndLeaveNothingRunning) {
  ASSERT_EQ(Kro_AudioOutputStart(kOutput, 48000, 2), 0);
  gControls.active = true;
  std::atomic<bool> done{false};
  std::thread frames([&] {
    std::vector<uint8_t> frame(16 * 16 * 3 / 2, 128);
    while (!done) {
      int width = 16, height = 16;
      Kro_OnVideoCapture("callers-frames", 0, 0, 0, &width, &height, frame.data(), nullptr);
      Sleep(5);
    }
    Kro_OnVideoCaptureDidStop("callers-frames");
  });
  std::thread writer([&] {
    int user = 0;
    while (!done) {
      Kro_AudioInputAddCallback(&user, &Ignore);
      Kro_AudioInputRemoveCallback(&user);
      Sleep(3);
    }
  });
  std::thread host([&] {
    for (int step = 0; step < 150; ++step) {
      gControls.Maybe(1);
      Sleep(static_cast<DWORD>(5 + gControls.Pick(20)));
    }
  });
  for (int step = 0; step < 150; ++step) {
    gControls.Maybe(1);
    Sleep(static_cast<DWORD>(5 + gControls.Pick(20)));
  }
  host.join();
  gControls.active = false;
  done = true;
  frames.join();
  writer.join();
  // A control already under way in a callback may still start something; the host's stops come
  // after every caller has gone quiet.
  Sleep(100);
  EXPECT_EQ(Kro_AudioInputStop(kMicrophone), 0);
  EXPECT_EQ(Kro_AudioInputStop(kLoopback), 0);
  EXPECT_EQ(Kro_AudioOutputStop(kOutput), 0);
  const int blocks = gJournal.Blocks();
  const int produced = gProduced;
  Sleep(300);  // a stream left running hands up a block every 10 ms
  EXPECT_EQ(gJournal.Blocks(), blocks) << "an input runs on after the host's stops";
  EXPECT_LE(gProduced.load(), produced + 1) << "the output runs on after the host's stop";
  for (const char* id : {kMicrophone, kLoopback}) {
    EXPECT_EQ(gJournal.CheckStreams(id), "") << id;
  }
  EXPECT_EQ(gChangedBlocks.load(), 0) << "blocks changed under their callbacks";
  EXPECT_GT(gControls.made.load(), 300);
  std::printf("%d controls, %d input blocks, %d output requests\n", gControls.made.load(), blocks,
              produced);
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioCallers, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "CoreAudio" : "Waveform");
                         });

}  // namespace
