// A call under stress: camera, screen, full-duplex audio and several rendered streams at once,
// while a seeded random host starts, stops, resizes, switches effects, takes snapshots,
// terminates and initialises again, within the header's rules. Nothing may crash or hang, and the
// process's handles, threads, GDI objects and heap return to their level.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kro/kro.h"
#include "support/gdi_tracker.h"
#include "support/process_resources.h"
#include "support/test_window.h"
#include "support/wait.h"
#include "support/watchdog.h"
#include "video_capture/virtual_camera.h"

namespace {

using kro::test::ProcessResources;

constexpr int kSteps = 400;
const char* const kHostStreams[] = {"host-0", "host-1", "host-2"};

int KRO_CALL Tone(void*, const char*, int, int, int16_t* buffer, int bytes) {
  for (int i = 0; i < bytes / 2; ++i) buffer[i] = static_cast<int16_t>((i % 96) * 300 - 14400);
  return bytes;
}

std::atomic<int> gInputBlocks{0};
int KRO_CALL CountInput(void*, const char*, int, int, int16_t*, int, int*, int, int, int) {
  ++gInputBlocks;
  return 0;
}

std::atomic<int> gCaptured{0};
int KRO_CALL CountCapture(void*, const char*, int, int, int, int*, int*, uint8_t*,
                          KroEncodedFrameInfo*) {
  ++gCaptured;
  return 0;
}

int KRO_CALL Quiet(int, const char*, int) {
  return 0;
}

// The library's latest log lines, with the writing thread, kept so that a hang can be told from
// slowness: the watchdog prints them.
class LogRing {
 public:
  static void KRO_CALL Keep(int level, const char* text) {
    const unsigned slot = sNext++ % kLines;
    std::snprintf(sLines[slot], sizeof sLines[slot], "%5lu %d %s", GetCurrentThreadId(), level,
                  text);
  }
  static void Print() {
    const unsigned next = sNext.load();
    std::fprintf(stderr, "the library's last %u log lines (thread, level, text):\n",
                 std::min(next, kLines));
    for (unsigned i = next > kLines ? next - kLines : 0; i < next; ++i)
      std::fprintf(stderr, "  %s\n", sLines[i % kLines]);
  }

 private:
  static constexpr unsigned kLines = 256;
  static inline std::atomic<unsigned> sNext{0};
  static inline char sLines[kLines][200] = {};
};

// Notes each step for a watchdog and keeps how long the steps of each kind took, in all and at
// most, so that a slow run shows where its time went. The deadline bounds each step, not the
// whole call: under emulation and load the 32-bit build spends minutes in all in render stops,
// each waiting for a render thread to finish making or drawing with its device, so a deadline for
// the whole run fires in whichever step is running when the run as a whole is slow. A step past
// its deadline prints the table and the library's last log lines.
class Steps {
 public:
  explicit Steps(std::chrono::seconds deadline)
      : mWatchdog(
            deadline,
            [this] {
              Print();
              LogRing::Print();
            },
            kro::test::Watchdog::Deadline::kEachStep) {}
  void Enter(const char* step) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(mLock);
    if (mCurrent) {
      Time& time = mTimes[mCurrent];
      const auto took = now - mStart;
      time.total += took;
      time.longest = std::max(time.longest, took);
      ++time.count;
    }
    mCurrent = step;
    mStart = now;
    mWatchdog.Note(step);
  }
  void Print() {
    std::lock_guard<std::mutex> guard(mLock);
    std::fprintf(stderr, "steps (count, total ms, longest ms):\n");
    for (const auto& [step, time] : mTimes) {
      std::fprintf(stderr, "  %-28s %5d %8lld %8lld\n", step.c_str(), time.count,
                   static_cast<long long>(Ms(time.total)),
                   static_cast<long long>(Ms(time.longest)));
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Time {
    int count = 0;
    Clock::duration total{}, longest{};
  };
  static long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  std::mutex mLock;  // guards the three below
  const char* mCurrent = nullptr;
  Clock::time_point mStart;
  std::map<std::string, Time> mTimes;
  kro::test::Watchdog mWatchdog;  // last, so that it ends before what its report reads
};

// Pushes host frames of changing sizes for the host streams until told to pause or stop.
class HostPusher {
 public:
  HostPusher() {
    mThread = std::thread([this] {
      std::vector<uint8_t> frame(640 * 480 * 3 / 2, 90);
      int round = 0;
      while (!mStop) {
        if (mPaused) {
          mIdle = true;
          Sleep(1);
          continue;
        }
        mIdle = false;
        for (const char* id : kHostStreams) {
          int width = round % 50 < 25 ? 320 : 640, height = width * 3 / 4;
          Kro_OnVideoRender(id, 2, (round % 4) * 90, round % 2, &width, &height, frame.data(), 0);
        }
        ++round;
        Sleep(5);
      }
    });
  }
  ~HostPusher() {
    mStop = true;
    mThread.join();
  }
  // The initialise and terminate calls are not made while frames are being pushed.
  void Pause() {
    mPaused = true;
    kro::test::WaitFor([this] { return mIdle.load(); });
  }
  void Resume() { mPaused = false; }

 private:
  std::atomic<bool> mStop{false}, mPaused{false}, mIdle{false};
  std::thread mThread;
};

struct Sources {
  std::string screen, window, camera;
};

Sources FindSources(HWND own) {
  Sources sources;
  char id[512], name[512];
  if (Kro_DesktopGetName(0, id, name) == 0) sources.screen = id;
  if (Kro_CameraGetName(0, id, name) == 0) sources.camera = id;
  for (int i = 0; i < Kro_WindowGetCount(); ++i) {
    if (Kro_WindowGetName(i, id, name) == 0 && std::string(name) == "kro stress") {
      sources.window = id;
    }
  }
  (void)own;
  return sources;
}

// One call: devices started and stopped at random while host streams are pushed, then
// everything stopped and both sides terminated.
void RunCall(std::mt19937& random, Steps& steps, HWND window) {
  Kro_AudioOutputAddCallback(nullptr, &Tone);
  Kro_AudioInputAddCallback(nullptr, &CountInput);
  Kro_VideoCaptureAddCallback(nullptr, &CountCapture);
  Kro_AudioInitialize(reinterpret_cast<void*>(&Quiet));
  Kro_VideoInitialize(reinterpret_cast<void*>(&Quiet));
  Sources sources = FindSources(window);
  std::printf("screen '%s' window '%s' camera '%s'\n", sources.screen.c_str(),
              sources.window.c_str(), sources.camera.c_str());
  char snapshotPath[MAX_PATH];
  GetTempPathA(MAX_PATH, snapshotPath);
  std::string snapshot = std::string(snapshotPath) + "kro_stress.jpg";

  {
    HostPusher pusher;
    for (int step = 0; step < kSteps; ++step) {
      const std::string& anySource =
          random() % 2 ? sources.screen : (random() % 2 ? sources.window : sources.camera);
      const char* streamId = random() % 2 ? kHostStreams[random() % 3] : anySource.c_str();
      switch (random() % 16) {
        case 0:
          steps.Enter("audio output start");
          Kro_AudioOutputStart("default", 48000, 2);
          break;
        case 1:
          steps.Enter("audio input start");
          Kro_AudioInputStart("default", 48000, 2, 0, static_cast<int>(random() % 2));
          break;
        case 2:
          steps.Enter("audio stop");
          if (random() % 2) {
            Kro_AudioOutputStopAll();
          } else {
            Kro_AudioInputStopAll();
          }
          break;
        case 3:
          steps.Enter("capture start");
          if (!anySource.empty())
            Kro_VideoCaptureStart(anySource.c_str(), 640, 480, 5 + random() % 20);
          break;
        case 4:
          steps.Enter("region capture start");
          if (!sources.screen.empty()) {
            Kro_DesktopCaptureStart(sources.screen.c_str(), 10, 0, 200 + random() % 300, 0,
                                    200 + random() % 300);
          }
          break;
        case 5:
          steps.Enter("capture stop");
          Kro_VideoCaptureStop(anySource.c_str());
          break;
        case 6:
          steps.Enter("render add");
          Kro_VideoRenderAdd(window, streamId, static_cast<int>(random() % 4),
                             static_cast<int>(random() % 3));
          break;
        case 7:
          steps.Enter("render start");
          Kro_VideoRenderStart(window, static_cast<int>(random() % 2));
          break;
        case 8:
          steps.Enter("render move and rotate");
          Kro_VideoRenderMove(window, streamId, 0.f, 0.f, 0.5f + (random() % 50) / 100.f, 1.f);
          Kro_VideoRenderRotate(window, static_cast<int>(random() % 4) * 90);
          Kro_VideoRenderMirror(window, streamId, static_cast<int>(random() % 2));
          break;
        case 9:
          steps.Enter("render remove");
          Kro_VideoRenderRemove(window, streamId);
          break;
        case 10:
          steps.Enter("render stop");
          Kro_VideoRenderStop(window);
          break;
        case 11:
          steps.Enter("window resize");
          SetWindowPos(window, nullptr, 0, 0, 200 + random() % 600, 150 + random() % 400,
                       SWP_NOMOVE | SWP_NOZORDER);
          break;
        case 12: {
          steps.Enter("effects");
          const unsigned choices[] = {0, 0x2, 0x4, 0x8, 0x80, 0x2 | 0x4 | 0x80, 0x100};
          Kro_VideoCaptureEffect(choices[random() % 7], "{\"cursor\":1}");
          break;
        }
        case 13:
          steps.Enter("snapshot");
          if (!sources.screen.empty())
            Kro_VideoSnapshot(sources.screen.c_str(), 320, 180, snapshot.c_str());
          Kro_VideoSnapshot(kHostStreams[0], 160, 120, snapshot.c_str());
          break;
        case 14:
          if (random() % 8 == 0) {
            steps.Enter("pause the pusher");
            pusher.Pause();
            steps.Enter("video terminate");
            Kro_VideoTerminate();
            steps.Enter("audio terminate");
            Kro_AudioTerminate();
            steps.Enter("audio initialise");
            Kro_AudioInitialize(reinterpret_cast<void*>(&Quiet));
            steps.Enter("video initialise");
            Kro_VideoInitialize(reinterpret_cast<void*>(&Quiet));
            steps.Enter("list the sources");
            sources = FindSources(window);
            pusher.Resume();
          }
          break;
        default:
          steps.Enter("pump");
          kro::test::WaitFor([] { return false; }, std::chrono::milliseconds(20));
          break;
      }
    }
    steps.Enter("final stop");
    pusher.Pause();
    Kro_VideoCaptureStopAll();
    Kro_AudioInputStopAll();
    Kro_AudioOutputStopAll();
    Kro_VideoRenderRemoveAll(window);
    Kro_VideoRenderStop(window);
  }
  steps.Enter("final terminate");
  Kro_VideoTerminate();
  Kro_AudioTerminate();
  Kro_AudioOutputRemoveCallback(nullptr);
  Kro_AudioInputRemoveCallback(nullptr);
  Kro_VideoCaptureRemoveCallback(nullptr);
  for (const char* id : kHostStreams) Kro_OnVideoRender(id, 2, 0, 0, nullptr, nullptr, nullptr, 0);
  DeleteFileA(snapshot.c_str());
}

TEST(Stress, RandomHostDuringACall) {
  const unsigned seed = std::getenv("KRO_STRESS_SEED")
                            ? static_cast<unsigned>(std::atoi(std::getenv("KRO_STRESS_SEED")))
                            : 20261229u;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  Steps steps(std::chrono::seconds(240));
  Kro_LogSetCallback(&LogRing::Keep);

  // A camera of the test's own, listed and run by the system like a real one.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  kro::test::CameraSpec cameraSpec;
  cameraSpec.name = L"Stress Camera";
  cameraSpec.modes = {{kro::test::PixelLayout::kYuy2, 640, 480, 30}};
  auto camera =
      std::make_unique<kro::test::VirtualCamera>(std::move(cameraSpec), kro::test::TestClassId(7));
  ASSERT_TRUE(camera->Registered());

  HWND window = kro::test::CreateTestWindow(L"kro stress", 480, 360);
  ASSERT_NE(window, nullptr);
  kro::test::WaitFor([] { return false; }, std::chrono::milliseconds(100));

  // The first call makes what the platform keeps for the rest of the process (timer, sound and
  // graph threads, registry keys); the second must return to the level the first left.
  RunCall(random, steps, window);
  const ProcessResources baseline = ProcessResources::Now();
  const int filtersBefore = camera->Counters().created;
  const kro::test::GdiTracker gdi(GetModuleHandleW(L"kro.dll"));
  RunCall(random, steps, window);
  const auto graphs = static_cast<unsigned>(camera->Counters().created - filtersBefore);
  std::printf("audio blocks %d, captured frames %d\n", gInputBlocks.load(), gCaptured.load());
  EXPECT_GT(gInputBlocks.load(), 0);
  EXPECT_GT(gCaptured.load(), 0);
  DestroyWindow(window);
  EXPECT_EQ(camera->Counters().liveThreads.load(), 0) << "a camera streaming thread is left";
  EXPECT_EQ(camera->Counters().liveFilters.load(), 0) << "a camera reference is left";
  camera.reset();
  steps.Enter("resources");
  // The window and the camera are gone again; allow the runtime's own lazily made objects a
  // little room, and Wine's filter graph the event that it keeps of every graph (one for each
  // camera start). Registry keys are left out: the system's device enumerator keeps keys open
  // for each listing it makes, whatever its caller releases (a bare listing of the audio
  // renderers, with every reference released, leaves ten keys open each time), so they grow with
  // every camera listing and camera start of a call however well the library cleans up.
  EXPECT_TRUE(
      kro::test::ResourcesReturnTo(baseline, 8, graphs + 2, kro::test::RegistryKeys::kNotCounted))
      << "before " << baseline.Describe() << ", after " << ProcessResources::Now().Describe()
      << baseline.DescribeNewHandles();
  EXPECT_EQ(gdi.Alive(), 0) << "left by the library:" << gdi.DescribeAlive();
  // Wine's own heaps swing by a few hundred kilobytes between calls; frame buffers left behind
  // by the starts of a call would add megabytes.
  constexpr size_t kHeapRoom = 2 << 20;
  EXPECT_LE(ProcessResources::Now().heapBytes, baseline.heapBytes + kHeapRoom)
      << "before " << baseline.Describe();
  steps.Print();
  std::printf("before: %s\nafter:  %s%s\n", baseline.Describe().c_str(),
              ProcessResources::Now().Describe().c_str(), baseline.DescribeNewHandles().c_str());
}

}  // namespace
