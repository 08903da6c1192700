// Inputs started and stopped from host threads and from callbacks at once, on the Core Audio
// device with its loopback: every stop ends what it must, none waits for a thread that needs a
// list its caller holds, and a block stays as it was while its callbacks run. All of it runs
// under a watchdog: the faults these tests catch are hangs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_device/process_counts.h"
#include "audio_device/tone.h"
#include "kro/kro.h"
#include "support/wait.h"
#include "support/waiting_writer.h"
#include "support/watchdog.h"

namespace {

using kro::test::ThreadCount;
using kro::test::WaitFor;
using kro::test::WaitingWriter;

constexpr const char* kLoopback = "loopback";
constexpr const char* kMicrophone = "default";

int KRO_CALL ProduceTone(void* user, const char*, int rate, int channels, int16_t* buffer,
                         int bytes) {
  kro::test::FillTone(buffer, bytes / 2 / channels, channels, rate, 1000.0,
                      static_cast<double*>(user));
  return bytes;
}

// What reached the input callbacks, in order, and one action run inside the first block of the
// cue id once armed (after skip further blocks of that id).
struct Recorder {
  struct Seen {
    std::string id;
    bool end;
  };
  std::mutex lock;
  std::vector<Seen> seen;  // guarded by lock
  std::string cue;
  std::atomic<int> skip{0};
  std::function<void(int16_t* pcm, int bytes)> action;
  std::atomic<bool> armed{false};

  void Arm(const char* id, std::function<void(int16_t*, int)> run, int after = 0) {
    cue = id;
    action = std::move(run);
    skip = after;
    armed = true;
  }
  int Count(const char* id, bool end) {
    std::lock_guard guard(lock);
    int count = 0;
    for (const Seen& item : seen) count += item.id == id && item.end == end;
    return count;
  }
  // Whether id's last entry is its end (blocks after an end would begin a stream no stop ends).
  bool EndsLast(const char* id) {
    std::lock_guard guard(lock);
    for (auto item = seen.rbegin(); item != seen.rend(); ++item) {
      if (item->id == id) return item->end;
    }
    return false;
  }
  // Whether id's first entry after the first mark entries is its end.
  bool EndsFirstAfter(size_t mark, const char* id) {
    std::lock_guard guard(lock);
    for (size_t i = mark; i < seen.size(); ++i) {
      if (seen[i].id == id) return seen[i].end;
    }
    return false;
  }
  size_t Size() {
    std::lock_guard guard(lock);
    return seen.size();
  }
};

int KRO_CALL Record(void* user, const char* id, int, int, int16_t* pcm, int bytes, int*, int, int,
                    int) {
  auto* recorder = static_cast<Recorder*>(user);
  {
    std::lock_guard guard(recorder->lock);
    recorder->seen.push_back({id, pcm == nullptr});
  }
  if (pcm && recorder->cue == id && recorder->armed && recorder->skip-- <= 0 &&
      recorder->armed.exchange(false)) {
    recorder->action(pcm, bytes);
  }
  return 0;
}

int KRO_CALL Ignore(void*, const char*, int, int, int16_t*, int, int*, int, int, int) {
  return 0;
}

class InputControl : public testing::Test {
 protected:
  // The platform keeps threads of its own from the first stream of each kind on; one round of
  // every stream first, so that each test counts only the library's.
  static void SetUpTestSuite() {
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", "true");
    Kro_AudioInitialize(nullptr);
    Kro_AudioOutputStart("default", 48000, 2);
    Kro_AudioInputStart(kLoopback, 48000, 2, 0, 0);
    Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0);
    Sleep(100);  // warm-up only; nothing is checked
    // The test framework keeps a thread of its own for good from a thread's first trace on.
    SCOPED_TRACE("warm-up");
    Kro_AudioInputStopAll();
    Kro_AudioOutputStopAll();
    Kro_AudioTerminate();
  }
  void SetUp() override {
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", "true");
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    mThreads = ThreadCount();
    Kro_AudioInputAddCallback(&mRecorder, &Record);
    Kro_AudioOutputAddCallback(&mPhase, &ProduceTone);
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  }
  void TearDown() override {
    Kro_AudioOutputStopAll();
    Kro_AudioTerminate();
    Kro_AudioInputRemoveCallback(&mRecorder);
    Kro_AudioOutputRemoveCallback(&mPhase);
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
    if (mThreads == 0) return;
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= mThreads; }, std::chrono::seconds(10)))
        << "threads left after terminate: " << ThreadCount() << " > " << mThreads;
  }

  // Once every stop has answered, nothing of id runs any more: its count stays.
  void ExpectStopped(const char* id) {
    const int blocks = mRecorder.Count(id, false);
    Sleep(300);  // a capture left running delivers a block every 10 ms
    EXPECT_EQ(mRecorder.Count(id, false), blocks) << id << " runs on after its stops";
    EXPECT_TRUE(mRecorder.EndsLast(id)) << id << " delivered blocks after its end";
  }

  // One captured frame, which walks the capture and the render list; EndFrames ends its stream.
  static void PushAFrame() {
    std::vector<uint8_t> frame(16 * 16 * 3 / 2, 128);
    int width = 16, height = 16;
    Kro_OnVideoCapture(kFrames, 0, 0, 0, &width, &height, frame.data(), nullptr);
  }
  static void EndFrames() { Kro_OnVideoCaptureDidStop(kFrames); }
  static constexpr const char* kFrames = "input-control-frames";

  Recorder mRecorder;
  double mPhase = 0;
  int mThreads = 0;
  kro::test::Watchdog mWatchdog{std::chrono::seconds(120)};
};

// A host stops the loopback while its own callback stops and starts it again, or only starts it:
// once the host's stop (and one more, for a capture the callback's start left running) has
// answered, no capture runs, and terminating joins every capture thread.
TEST_F(InputControl, LoopbackStoppedByAHostWhileItsCallbackRestartsIt) {
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "the callback stops and starts" : "the callback starts");
    std::atomic<bool> cued{false}, hostStopping{false}, returned{false};
    std::atomic<int> callbackStart{1};
    ASSERT_EQ(Kro_AudioInputStart(kLoopback, 48000, 2, 0, 0), 0);
    mRecorder.Arm(kLoopback, [&](int16_t*, int) {
      cued = true;
      WaitFor([&] { return hostStopping.load(); });
      Sleep(200);  // lets the host's stop reach its wait for this capture
      if (stopFirst) Kro_AudioInputStop(kLoopback);
      callbackStart = Kro_AudioInputStart(kLoopback, 48000, 2, 0, 0);
      returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return cued.load(); }));
    hostStopping = true;
    EXPECT_EQ(Kro_AudioInputStop(kLoopback), 0);
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
    EXPECT_NE(callbackStart, 1);
    EXPECT_EQ(Kro_AudioInputStop(kLoopback), 0);
    ExpectStopped(kLoopback);
  }
}

// What one input's callback stops while a host waits to add an input callback.
struct Crossing {
  const char* stopper;
  const char* stopped;
};

class StopInsideTheInputWalk : public InputControl, public testing::WithParamInterface<Crossing> {};

// The stop must not wait for the stopped input's thread: its next block queues for the input
// list behind the waiting host, which waits for this very callback. The stop answers 0, and the
// stopped input's end follows once the callback has returned.
TEST_P(StopInsideTheInputWalk, AnswersWithoutWaitingAndEndsTheInput) {
  const Crossing& crossing = GetParam();
  ASSERT_EQ(Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0), 0);
  ASSERT_EQ(Kro_AudioInputStart(kLoopback, 48000, 2, 0, 0), 0);
  ASSERT_TRUE(WaitFor([&] {
    return mRecorder.Count(kMicrophone, false) > 5 && mRecorder.Count(kLoopback, false) > 5;
  }));
  int ignored = 0;
  WaitingWriter writer([&] {
    Kro_AudioInputAddCallback(&ignored, &Ignore);
    Kro_AudioInputRemoveCallback(&ignored);
  });
  std::atomic<int> stopResult{1};
  std::atomic<bool> endInside{false}, returned{false};
  mRecorder.Arm(crossing.stopper, [&](int16_t*, int) {
    writer.GoAndLetItQueue();
    stopResult = Kro_AudioInputStop(crossing.stopped);
    endInside = mRecorder.Count(crossing.stopped, true) > 0;
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return returned.load() && writer.Done(); }));
  EXPECT_EQ(stopResult, 0);
  EXPECT_FALSE(endInside) << "the end went up inside the walk of the block in progress";
  EXPECT_TRUE(WaitFor([&] { return mRecorder.Count(crossing.stopped, true) == 1; }));
  ExpectStopped(crossing.stopped);
  EXPECT_EQ(Kro_AudioInputStopAll(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, StopInsideTheInputWalk,
                         testing::Values(Crossing{kMicrophone, kLoopback},
                                         Crossing{kLoopback, kMicrophone}),
                         [](const testing::TestParamInfo<Crossing>& info) {
                           return std::string(info.param.stopper == kLoopback ? "Loopback"
                                                                              : "Microphone") +
                                  "StopsTheOther";
                         });

// An input stopped from a video render callback: its end goes up once the render walk is over,
// not under the render list's lock.
TEST_F(InputControl, EndOfAnInputStoppedFromARenderCallbackFollowsTheWalk) {
  ASSERT_EQ(Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return mRecorder.Count(kMicrophone, false) > 2; }));
  struct RenderStop {
    Recorder* recorder;
    int result = 1;
    bool endInside = false;
  } renderStop{&mRecorder};
  auto stopInside = [](void* user, const char*, int, int, int, int*, int*, uint8_t*, int) -> int {
    auto* stop = static_cast<RenderStop*>(user);
    stop->result = Kro_AudioInputStop(kMicrophone);
    stop->endInside = stop->recorder->Count(kMicrophone, true) > 0;
    return 0;
  };
  Kro_VideoRenderAddCallback(&renderStop, stopInside);
  PushAFrame();
  Kro_VideoRenderRemoveCallback(&renderStop);
  EndFrames();
  EXPECT_EQ(renderStop.result, 0);
  EXPECT_FALSE(renderStop.endInside) << "the end went up under the render list's lock";
  EXPECT_EQ(mRecorder.Count(kMicrophone, true), 1);
  ExpectStopped(kMicrophone);
}

// An input stopped and started again from a video capture callback: the old stream's end waits
// for the capture walk, and the new stream's blocks must not go up before it. Before, they went
// through, marked the id started again, and the held end was dropped as one of a restarted
// stream: one end in all for two streams.
class RestartInsideAnotherWalk : public InputControl,
                                 public testing::WithParamInterface<const char*> {};

TEST_P(RestartInsideAnotherWalk, KeepsTheOldStreamsEndBeforeTheNewBlocks) {
  const char* const id = GetParam();
  ASSERT_EQ(Kro_AudioInputStart(id, 48000, 2, 0, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return mRecorder.Count(id, false) > 5; }));
  struct Restart {
    Recorder* recorder;
    const char* id;
    int stop = 1, start = 1;
    size_t mark = 0;
  } restart{&mRecorder, id};
  auto restartInside = [](void* user, const char*, int, int, int, int*, int*, uint8_t*,
                          KroEncodedFrameInfo*) -> int {
    auto* self = static_cast<Restart*>(user);
    self->stop = Kro_AudioInputStop(self->id);
    self->mark = self->recorder->Size();
    self->start = Kro_AudioInputStart(self->id, 48000, 2, 0, 0);
    // The new stream has a block every 10 ms; none may reach the callbacks yet.
    WaitFor([&] { return self->recorder->Size() > self->mark; }, std::chrono::milliseconds(300));
    return 0;
  };
  Kro_VideoCaptureAddCallback(&restart, restartInside);
  PushAFrame();
  Kro_VideoCaptureRemoveCallback(&restart);
  EndFrames();
  EXPECT_EQ(restart.stop, 0);
  EXPECT_EQ(restart.start, 0);
  EXPECT_TRUE(WaitFor([&] { return mRecorder.Count(id, true) == 1; }));
  EXPECT_TRUE(mRecorder.EndsFirstAfter(restart.mark, id))
      << "the new stream's blocks went up before the old stream's end";
  const int blocks = mRecorder.Count(id, false);
  ASSERT_TRUE(WaitFor([&] { return mRecorder.Count(id, false) > blocks + 5; }));
  EXPECT_EQ(Kro_AudioInputStop(id), 0);
  EXPECT_EQ(mRecorder.Count(id, true), 2) << "an end for each of the two streams";
  ExpectStopped(id);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RestartInsideAnotherWalk, testing::Values(kMicrophone, kLoopback),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param == kLoopback ? "Loopback" : "Microphone");
                         });

// A host stops the device input while another host thread starts it again. The stop's end must
// reach the callbacks before the new stream's first block, and must not leave the id marked
// running: the stop marked the id stopped before it looked for a block in progress, so a block in
// between started the id again and went up before that end, and the next stop sent an end of
// nothing. The stop's log line holds it at that point until the new stream has had time for a
// block.
struct StopInTheMiddle {
  std::atomic<bool> armed{false}, stopping{false};
  Recorder* recorder = nullptr;
  size_t mark = 0;
};
StopInTheMiddle gStopInTheMiddle;

void KRO_CALL HoldTheStop(int, const char* text) {
  StopInTheMiddle& stop = gStopInTheMiddle;
  if (!std::strstr(text, "Evt:DeviceStopped 2 default") || !stop.armed.exchange(false)) return;
  stop.mark = stop.recorder->Size();
  stop.stopping = true;
  WaitFor([&] { return stop.recorder->Size() > stop.mark; }, std::chrono::milliseconds(500));
}

TEST_F(InputControl, AStartDuringAStopComesAfterThatStopsEnd) {
  ASSERT_EQ(Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return mRecorder.Count(kMicrophone, false) > 5; }));
  gStopInTheMiddle.recorder = &mRecorder;
  gStopInTheMiddle.stopping = false;
  gStopInTheMiddle.armed = true;
  Kro_LogSetCallback(&HoldTheStop);
  std::atomic<int> start{1};
  std::thread starter([&] {
    WaitFor([] { return gStopInTheMiddle.stopping.load(); });
    start = Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0);
  });
  EXPECT_EQ(Kro_AudioInputStop(kMicrophone), 0);
  starter.join();
  Kro_LogSetCallback(nullptr);
  ASSERT_TRUE(gStopInTheMiddle.stopping);
  EXPECT_EQ(start, 0);
  const int blocks = mRecorder.Count(kMicrophone, false);
  ASSERT_TRUE(WaitFor([&] { return mRecorder.Count(kMicrophone, false) > blocks + 5; }));
  EXPECT_TRUE(mRecorder.EndsFirstAfter(gStopInTheMiddle.mark, kMicrophone))
      << "the new stream's block went up before the stop's end";
  EXPECT_EQ(Kro_AudioInputStop(kMicrophone), 0);
  EXPECT_EQ(mRecorder.Count(kMicrophone, true), 2) << "an end for each of the two streams";
  ExpectStopped(kMicrophone);
}

// A device input stopped and started again from its own callback: the new stream's first blocks
// are stored while this callback still holds the old block, which must stay as it was handed.
TEST_F(InputControl, ABlockStaysAsItWasWhileItsStreamRestarts) {
  ASSERT_EQ(Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0), 0);
  std::atomic<bool> returned{false}, changed{false};
  std::atomic<int> restart{1};
  mRecorder.Arm(
      kMicrophone,
      [&](int16_t* pcm, int bytes) {
        const std::vector<int16_t> handed(pcm, pcm + bytes / 2);
        Kro_AudioInputStop(kMicrophone);
        restart = Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0);
        // The new stream stores a block every 10 ms; give it a few.
        changed = WaitFor([&] { return std::memcmp(handed.data(), pcm, bytes) != 0; },
                          std::chrono::milliseconds(300));
        returned = true;
      },
      10);
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  EXPECT_EQ(restart, 0);
  EXPECT_FALSE(changed) << "the restarted stream wrote into the block being handed out";
  EXPECT_EQ(Kro_AudioInputStop(kMicrophone), 0);
  ExpectStopped(kMicrophone);
}

// A device stream stopped from a callback of a stream the host pushes itself, while another host
// thread waits to add a callback to the list that push walks: the device's thread needs that
// list for its block in progress, so the stop must not wait for it.
struct PushedWalk {
  bool coreAudio;
  bool output;
};

// A layer on the device the parameter names, terminated after each test.
template <typename Param>
class OnTheDevice : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const bool core = testing::TestWithParam<Param>::GetParam().coreAudio;
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", core ? "true" : "");
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
  }
  void TearDown() override {
    Kro_AudioInputStopAll();
    Kro_AudioOutputStopAll();
    Kro_AudioTerminate();
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
  }
  kro::test::Watchdog mWatchdog{std::chrono::seconds(120)};
};

using StopInsideAPushedWalk = OnTheDevice<PushedWalk>;

// Counts what a device stream hands the list, and runs the armed action inside a pushed block.
struct DeviceSeen {
  std::atomic<int> blocks{0}, ends{0};
  std::function<void()> action;
  std::atomic<bool> armed{false};
  void Pushed() {
    if (armed.exchange(false)) action();
  }
};

int KRO_CALL SeeInput(void* user, const char* id, int, int, int16_t* pcm, int, int*, int, int,
                      int) {
  auto* seen = static_cast<DeviceSeen*>(user);
  if (std::string(id) != kMicrophone) {
    seen->Pushed();
  } else {
    ++(pcm ? seen->blocks : seen->ends);
  }
  return 0;
}

int KRO_CALL SeeOutput(void* user, const char* id, int, int, int16_t*, int bytes) {
  auto* seen = static_cast<DeviceSeen*>(user);
  if (std::string(id) != "default") {
    seen->Pushed();
  } else {
    ++seen->blocks;
  }
  return bytes;
}

TEST_P(StopInsideAPushedWalk, AnswersWithoutWaitingForTheDevice) {
  const bool output = GetParam().output;
  DeviceSeen seen;
  auto add = [&](DeviceSeen* user) {
    return output ? Kro_AudioOutputAddCallback(user, &SeeOutput)
                  : Kro_AudioInputAddCallback(user, &SeeInput);
  };
  auto remove = [&](void* user) {
    return output ? Kro_AudioOutputRemoveCallback(user) : Kro_AudioInputRemoveCallback(user);
  };
  ASSERT_EQ(add(&seen), 0);
  ASSERT_EQ(output ? Kro_AudioOutputStart("default", 48000, 2)
                   : Kro_AudioInputStart(kMicrophone, 48000, 2, 0, 0),
            0);
  ASSERT_TRUE(WaitFor([&] { return seen.blocks > 5; }));
  DeviceSeen ignored;  // a callback of the list that only counts
  WaitingWriter writer([&] {
    add(&ignored);
    remove(&ignored);
  });
  std::atomic<int> stopResult{1};
  seen.action = [&] {
    writer.GoAndLetItQueue();
    stopResult = output ? Kro_AudioOutputStop("default") : Kro_AudioInputStop(kMicrophone);
  };
  seen.armed = true;
  std::vector<int16_t> pcm(960, 0);
  if (output) {
    Kro_OnAudioOutput("pushed", 48000, 2, pcm.data(), 1920);
  } else {
    Kro_OnAudioInput("pushed", 48000, 2, pcm.data(), 1920, nullptr, 0, 0, 0);
    Kro_OnAudioInputDidStop("pushed");
  }
  EXPECT_TRUE(WaitFor([&] { return writer.Done(); }));
  EXPECT_EQ(stopResult, 0);
  if (!output) {
    EXPECT_TRUE(WaitFor([&] { return seen.ends == 1; }));
  }
  // An output's request that was waiting for the list when the stop answered may still reach
  // the producers (an input's block in progress went up before its end, awaited above); a
  // stream left running makes a call every 10 ms.
  const int blocks = seen.blocks;
  Sleep(300);
  EXPECT_LE(seen.blocks, blocks + (output ? 1 : 0)) << "the device stream runs on after its stop";
  remove(&seen);
}

INSTANTIATE_TEST_SUITE_P(Devices, StopInsideAPushedWalk,
                         testing::Values(PushedWalk{false, false}, PushedWalk{false, true},
                                         PushedWalk{true, false}, PushedWalk{true, true}),
                         [](const testing::TestParamInfo<PushedWalk>& info) {
                           return std::string(info.param.coreAudio ? "CoreAudio" : "Waveform") +
                                  (info.param.output ? "Output" : "Input");
                         });

// A device stream that a host thread stops while the stream's own callback stops and starts it
// again: once the host's stop, and one more for a stream the callback's start left running, have
// answered, nothing of it runs. Before, the host's stop forgot the id the callback's start had
// recorded, and the new stream ran on where no stop reached it.
struct Restarted {
  const char* name;
  bool coreAudio;
  bool output;
  const char* id;
};

struct RestartFromItsCallback {
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false}, cued{false}, hostStopping{false}, returned{false};
  const Restarted* stream = nullptr;

  void Call() {
    ++calls;
    if (!armed.exchange(false)) return;
    cued = true;
    WaitFor([&] { return hostStopping.load(); });
    Sleep(200);  // lets the host's stop reach its wait for this call
    if (stream->output) {
      Kro_AudioOutputStop(stream->id);
      Kro_AudioOutputStart(stream->id, 48000, 2);
    } else {
      Kro_AudioInputStop(stream->id);
      Kro_AudioInputStart(stream->id, 48000, 2, 0, 0);
    }
    returned = true;
  }
};

int KRO_CALL RestartInput(void* user, const char*, int, int, int16_t* pcm, int, int*, int, int,
                          int) {
  if (pcm) static_cast<RestartFromItsCallback*>(user)->Call();
  return 0;
}

int KRO_CALL RestartOutput(void* user, const char*, int, int, int16_t*, int bytes) {
  static_cast<RestartFromItsCallback*>(user)->Call();
  return bytes;
}

using HostStopsARestart = OnTheDevice<Restarted>;

TEST_P(HostStopsARestart, LeavesNothingRunning) {
  const Restarted& stream = GetParam();
  RestartFromItsCallback restart;
  restart.stream = &stream;
  if (stream.output) {
    Kro_AudioOutputAddCallback(&restart, &RestartOutput);
    ASSERT_EQ(Kro_AudioOutputStart(stream.id, 48000, 2), 0);
  } else {
    Kro_AudioInputAddCallback(&restart, &RestartInput);
    ASSERT_EQ(Kro_AudioInputStart(stream.id, 48000, 2, 0, 0), 0);
  }
  auto stop = [&] {
    return stream.output ? Kro_AudioOutputStop(stream.id) : Kro_AudioInputStop(stream.id);
  };
  ASSERT_TRUE(WaitFor([&] { return restart.calls > 5; }));
  restart.armed = true;
  ASSERT_TRUE(WaitFor([&] { return restart.cued.load(); }));
  restart.hostStopping = true;
  stop();  // may answer -1: a Core Audio stop that waited its bound for the callback
  ASSERT_TRUE(WaitFor([&] { return restart.returned.load(); }));
  EXPECT_EQ(stop(), 0);
  const int calls = restart.calls;
  Sleep(300);  // a stream left running calls every 10 ms
  EXPECT_EQ(restart.calls, calls) << "the stream runs on after its stops";
  Kro_AudioOutputRemoveCallback(&restart);
  Kro_AudioInputRemoveCallback(&restart);
}

INSTANTIATE_TEST_SUITE_P(Streams, HostStopsARestart,
                         testing::Values(Restarted{"WaveformInput", false, false, kMicrophone},
                                         Restarted{"WaveformOutput", false, true, "default"},
                                         Restarted{"CoreAudioInput", true, false, kMicrophone},
                                         Restarted{"CoreAudioOutput", true, true, "default"},
                                         Restarted{"Loopback", true, false, kLoopback}),
                         [](const testing::TestParamInfo<Restarted>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
