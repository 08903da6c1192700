// The audio exports against the machine's real waveform devices and mixer: lists, starts and
// stops by id, a tone played through an output producer and found again in the input callback,
// volumes, and clean repeated set-up and tear-down.
#include <windows.h>
#include <mmddk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio_device/tone.h"
#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/import_hook.h"
#include "support/log_capture.h"
#include "audio_device/process_counts.h"
#include "support/wait.h"

namespace {

using kro::test::EventRecorder;
using kro::test::HandleCount;
using kro::test::LogCapture;
using kro::test::ThreadCount;
using kro::test::WaitFor;

constexpr double kToneHz = 1000.0;

struct ToneProducer {
  double phase = 0;
  std::atomic<int> calls{0};
  std::atomic<int> badSizes{0};
};

int KRO_CALL ProduceTone(void* user, const char*, int rate, int channels, int16_t* buffer,
                         int bytes) {
  auto* producer = static_cast<ToneProducer*>(user);
  ++producer->calls;
  if (rate != 48000 || channels != 2 || bytes != 1920) ++producer->badSizes;
  kro::test::FillTone(buffer, bytes / 2 / channels, channels, rate, kToneHz, &producer->phase);
  return bytes;
}

struct InputProbe {
  std::mutex mutex;
  std::string id;
  int rate = 0, channels = 0, bytes = 0;
  int blocks = 0, toneBlocks = 0, endBlocks = 0, otherSizes = 0;
  int maxPlayDelay = -1, maxRecDelay = -1, minDelay = 1 << 30;
  bool micLevelGiven = false;

  int Count(int InputProbe::*field) {
    std::lock_guard<std::mutex> lock(mutex);
    return this->*field;
  }
};

int KRO_CALL ReceiveInput(void* user, const char* id, int rate, int channels, int16_t* pcm,
                          int bytes, int* micLevel, int playDelayMs, int recDelayMs, int) {
  auto* probe = static_cast<InputProbe*>(user);
  std::lock_guard<std::mutex> lock(probe->mutex);
  if (!pcm) {
    ++probe->endBlocks;
    return 0;
  }
  probe->id = id;
  ++probe->blocks;
  if (rate != 48000 || channels != 2 || bytes != 1920) ++probe->otherSizes;
  probe->rate = rate;
  probe->channels = channels;
  probe->bytes = bytes;
  probe->micLevelGiven = micLevel != nullptr;
  probe->maxPlayDelay = std::max(probe->maxPlayDelay, playDelayMs);
  probe->maxRecDelay = std::max(probe->maxRecDelay, recDelayMs);
  probe->minDelay = std::min({probe->minDelay, playDelayMs, recDelayMs});
  if (kro::test::HasTone(pcm, bytes / 2 / channels, channels, rate, kToneHz)) ++probe->toneBlocks;
  return 0;
}

class AudioExports : public ::testing::Test {
 protected:
  void SetUp() override {
    Kro_AudioSetListener(nullptr);
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    Kro_AudioSetListener(&EventRecorder::Listener);
  }
  void TearDown() override {
    Kro_AudioInputRemoveCallback(&mProbe);
    Kro_AudioOutputRemoveCallback(&mProducer);
    Kro_AudioTerminate();
  }

  EventRecorder mEvents;
  InputProbe mProbe;
  ToneProducer mProducer;
};

TEST_F(AudioExports, ListsFixedEntriesThenDevicesWithIdsThatStartThem) {
  const int outputs = Kro_AudioOutputGetCount();
  const int inputs = Kro_AudioInputGetCount();
  ASSERT_GE(outputs, 2) << "the desktop has speakers";
  ASSERT_GE(inputs, 2) << "the desktop has a microphone";
  char id[512], name[512];
  ASSERT_EQ(Kro_AudioOutputGetName(0, id, name), 0);
  EXPECT_STREQ(id, "default");
  EXPECT_STREQ(name, "Default Speaker");
  ASSERT_EQ(Kro_AudioInputGetName(0, id, name), 0);
  EXPECT_STREQ(id, "default");
  EXPECT_STREQ(name, "Default Microphone");
  EXPECT_EQ(outputs, static_cast<int>(waveOutGetNumDevs()) + 1);
  EXPECT_EQ(inputs, static_cast<int>(waveInGetNumDevs()) + 1)
      << "no loopback without the environment variable";

  for (int index = 1; index < outputs; ++index) {
    ASSERT_EQ(Kro_AudioOutputGetName(index, id, name), 0);
    EXPECT_STRNE(id, "");
    EXPECT_STRNE(name, "");
    EXPECT_EQ(Kro_AudioOutputStart(id, 48000, 2), 0) << id;
    EXPECT_EQ(Kro_AudioOutputStop(id), 0);
  }
  ASSERT_EQ(Kro_AudioInputGetName(1, id, name), 0);
  EXPECT_EQ(Kro_AudioInputStart(id, 48000, 2, 0, 0), 0) << id;
  EXPECT_EQ(Kro_AudioInputStop(id), 0);

  // 0x10000 is device 0xFFFF, which the device would read as its default.
  for (int index : {outputs, -1, 0x10000, 0x10001, 0x7FFFFFFF}) {
    EXPECT_EQ(Kro_AudioOutputGetName(index, id, name), -1) << index;
  }
  for (int index : {inputs, -1, 0x10000, 0x10001}) {
    EXPECT_EQ(Kro_AudioInputGetName(index, id, name), -1) << index;
  }
}

// A driver that knows no function instance ids, refusing either the size or the id itself.
UINT gRefusedMessage = 0;
std::atomic<int> gRefusals{0};
void* gRealWaveOutMessage = nullptr;

MMRESULT WINAPI RefusingWaveOutMessage(HWAVEOUT device, UINT message, DWORD_PTR first,
                                       DWORD_PTR second) {
  if (message == DRV_QUERYFUNCTIONINSTANCEIDSIZE &&
      gRefusedMessage == DRV_QUERYFUNCTIONINSTANCEID) {
    *reinterpret_cast<ULONG*>(first) = 64;
    return MMSYSERR_NOERROR;
  }
  if (message == gRefusedMessage) {
    ++gRefusals;
    return MMSYSERR_NOTSUPPORTED;
  }
  using Message = MMRESULT(WINAPI*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR);
  return reinterpret_cast<Message>(gRealWaveOutMessage)(device, message, first, second);
}

TEST_F(AudioExports, WithoutFunctionInstanceIdsTheProductNameIsTheIdAndNoErrorIsLogged) {
  const HMODULE library = GetModuleHandleW(L"kro.dll");
  ASSERT_NE(library, nullptr);
  char realId[512], realName[512];
  ASSERT_EQ(Kro_AudioOutputGetName(1, realId, realName), 0);
  for (UINT refused : {DRV_QUERYFUNCTIONINSTANCEIDSIZE, DRV_QUERYFUNCTIONINSTANCEID}) {
    SCOPED_TRACE(refused);
    gRefusedMessage = refused;
    gRefusals = 0;
    LogCapture log;
    char id[512], name[512];
    int named = -1, started = -1;
    {
      const kro::test::ScopedImport refusing(library, "winmm.dll", "waveOutMessage",
                                             reinterpret_cast<void*>(&RefusingWaveOutMessage));
      gRealWaveOutMessage = refusing.Original();
      ASSERT_NE(gRealWaveOutMessage, nullptr);
      named = Kro_AudioOutputGetName(1, id, name);
      started = named == 0 ? Kro_AudioOutputStart(id, 48000, 2) : -1;
      Kro_AudioOutputStopAll();
    }
    ASSERT_EQ(named, 0);
    EXPECT_GT(gRefusals.load(), 0) << "the driver was asked";
    EXPECT_STREQ(name, realName);
    EXPECT_STREQ(id, name) << "the product name stands in for the id";
    EXPECT_EQ(started, 0) << "and that id starts the device";
    // A driver without the ids is no fault: the refusal is a diagnostic, not an error line.
    EXPECT_FALSE(log.Contains("DRV_QUERYFUNCTIONINSTANCEID"));
  }
}

TEST_F(AudioExports, PlayedToneComesBackInTenMillisecondStereoBlocks) {
  Kro_AudioOutputAddCallback(&mProducer, &ProduceTone);
  Kro_AudioInputAddCallback(&mProbe, &ReceiveInput);
  ASSERT_EQ(Kro_AudioOutputStart("Default", 48000, 2), 0);
  ASSERT_EQ(Kro_AudioInputStart("DEFAULT", 48000, 2, 0, 0), 0);

  EXPECT_TRUE(WaitFor([&] { return mProbe.Count(&InputProbe::toneBlocks) >= 20; }))
      << mProbe.Count(&InputProbe::blocks) << " blocks, " << mProbe.Count(&InputProbe::toneBlocks)
      << " with the tone";
  EXPECT_GE(mProducer.calls.load(), 20);
  EXPECT_EQ(mProducer.badSizes.load(), 0);
  {
    std::lock_guard<std::mutex> lock(mProbe.mutex);
    EXPECT_EQ(mProbe.id, "DEFAULT") << "blocks carry the id as the host started it";
    EXPECT_EQ(mProbe.otherSizes, 0);
    EXPECT_TRUE(mProbe.micLevelGiven);
    EXPECT_GE(mProbe.minDelay, 0);
    EXPECT_LE(mProbe.maxPlayDelay, 500);
    EXPECT_GT(mProbe.maxPlayDelay, 0);
    EXPECT_LE(mProbe.maxRecDelay, 2000);
  }
  EXPECT_EQ(mEvents.Events(KRO_EVENT_AUDIO_INPUT_STARTED).size(), 1u);
  EXPECT_EQ(mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_STARTED).size(), 1u);

  EXPECT_EQ(Kro_AudioInputStop("default"), 0) << "a stop matches default in any case";
  EXPECT_EQ(Kro_AudioOutputStop("dEfAuLt"), 0);
  const int blocksAtStop = mProbe.Count(&InputProbe::blocks);
  EXPECT_EQ(mProbe.Count(&InputProbe::endBlocks), 1);
  Sleep(200);
  EXPECT_EQ(mProbe.Count(&InputProbe::blocks), blocksAtStop) << "no block after the stop";
}

// A host that reacts where the event arrives, on the device's own thread: from the audio
// listener on an input's first block, or from a callback, it starts a direction (or restarts
// the input it is called for). The start answers without waiting for the thread it runs on, and
// both directions then run on.
enum class ReactFrom { kListener, kInputCallback, kOutputCallback, kInputRestart };

struct ReactingHost {
  ReactFrom from = ReactFrom::kListener;
  std::atomic<int> result{1};  // 1 until the reaction was made
  std::atomic<int> inputs{0}, outputs{0};

  void React(int (*start)()) {
    if (result == 1) result = start();
  }
};
std::atomic<ReactingHost*> gHost{nullptr};

int StartDefaultOutput() {
  return Kro_AudioOutputStart("default", 48000, 2);
}
int StartDefaultInput() {
  return Kro_AudioInputStart("default", 48000, 2, 0, 0);
}
int RestartDefaultInput() {
  return Kro_AudioInputStop("default") == 0 ? StartDefaultInput() : -1;
}

int KRO_CALL StartOutputOnFirstInput(int code, const char*, int) {
  if (code == KRO_EVENT_AUDIO_INPUT_STARTED) gHost.load()->React(&StartDefaultOutput);
  return 0;
}

int KRO_CALL ReactToInput(void* user, const char*, int, int, int16_t* pcm, int, int*, int, int,
                          int) {
  auto* host = static_cast<ReactingHost*>(user);
  if (!pcm) return 0;
  if (++host->inputs < 5) return 0;
  if (host->from == ReactFrom::kInputCallback) host->React(&StartDefaultOutput);
  if (host->from == ReactFrom::kInputRestart) host->React(&RestartDefaultInput);
  return 0;
}

int KRO_CALL ReactToOutput(void* user, const char*, int, int, int16_t* buffer, int bytes) {
  auto* host = static_cast<ReactingHost*>(user);
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  if (++host->outputs >= 5 && host->from == ReactFrom::kOutputCallback) {
    host->React(&StartDefaultInput);
  }
  return bytes;
}

TEST_F(AudioExports, StartsMadeOnTheDevicesThreadAnswerAndBothDirectionsRunOn) {
  for (const ReactFrom from : {ReactFrom::kListener, ReactFrom::kInputCallback,
                               ReactFrom::kOutputCallback, ReactFrom::kInputRestart}) {
    SCOPED_TRACE(static_cast<int>(from));
    LogCapture log;
    ReactingHost host;
    host.from = from;
    gHost = &host;
    Kro_AudioSetListener(from == ReactFrom::kListener ? &StartOutputOnFirstInput
                                                      : &EventRecorder::Listener);
    Kro_AudioInputAddCallback(&host, &ReactToInput);
    Kro_AudioOutputAddCallback(&host, &ReactToOutput);
    ASSERT_EQ(from == ReactFrom::kOutputCallback ? StartDefaultOutput() : StartDefaultInput(), 0);
    ASSERT_TRUE(WaitFor([&] { return host.result != 1; }));
    EXPECT_EQ(host.result, 0);
    const int inputs = host.inputs;
    const int outputs = host.outputs;
    const bool both = from != ReactFrom::kInputRestart;
    EXPECT_TRUE(WaitFor([&] {
      return host.inputs > inputs + 50 && (!both || host.outputs > outputs + 50);
    })) << host.inputs
        << " inputs, " << host.outputs << " outputs";
    // The device's own watchdog reports a recording that stood still for 8 s.
    EXPECT_FALSE(log.Contains("kRecordingError")) << "the recording had a gap";
    EXPECT_FALSE(log.Contains("failed to activate"));
    Kro_AudioInputStopAll();
    Kro_AudioOutputStopAll();
    Kro_AudioInputRemoveCallback(&host);
    Kro_AudioOutputRemoveCallback(&host);
    Kro_AudioSetListener(&EventRecorder::Listener);
    gHost = nullptr;
  }
}

TEST_F(AudioExports, StartsAndStopsRefuseWhatDoesNotFit) {
  LogCapture log;
  EXPECT_EQ(Kro_AudioOutputStart(nullptr, 48000, 2), -1);
  EXPECT_EQ(Kro_AudioInputStart(nullptr, 48000, 2, 0, 0), -1);
  EXPECT_EQ(Kro_AudioOutputStart("no such speaker", 48000, 2), -1);
  EXPECT_TRUE(log.Contains("invalid outputId"));
  EXPECT_EQ(Kro_AudioInputStart("no such microphone", 48000, 2, 0, 0), -1);
  EXPECT_TRUE(log.Contains("invalid inputid"));
  EXPECT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), -1) << "no loopback is offered";

  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  EXPECT_EQ(Kro_AudioOutputStart("default", 48000, 2), -1);
  EXPECT_TRUE(log.Contains("already audio output"));
  char id[512], name[512];
  ASSERT_EQ(Kro_AudioOutputGetName(1, id, name), 0);
  EXPECT_EQ(Kro_AudioOutputStop(id), -1);
  EXPECT_TRUE(log.Contains("start/stop audio inconsistent"));
  log.Clear();
  EXPECT_EQ(Kro_AudioInputStop(nullptr), 0);
  EXPECT_EQ(Kro_AudioOutputStop(nullptr), 0);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(Kro_AudioOutputStopAll(), 0);
  EXPECT_EQ(Kro_AudioOutputStopAll(), 0) << "nothing left to stop";
}

TEST_F(AudioExports, StopAllMarksTheOutputStoppedSoThatItsNextStartIsReported) {
  Kro_AudioOutputAddCallback(&mProducer, &ProduceTone);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
    ASSERT_TRUE(WaitFor([&] {
      return mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_STARTED).size() == size_t(round + 1);
    }));
    EXPECT_EQ(Kro_AudioOutputStopAll(), 0);
  }
}

TEST_F(AudioExports, VolumesReachTheMixerRunningOrStopped) {
  for (int percent : {-1, 101}) {
    EXPECT_EQ(Kro_AudioOutputSetVolume(percent), -1) << percent;
    EXPECT_EQ(Kro_AudioInputSetVolume(percent), -1) << percent;
  }
  for (bool running : {false, true}) {
    if (running) {
      ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
      ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 0), 0);
    }
    for (int percent : {30, 100, 0, 75}) {
      EXPECT_EQ(Kro_AudioOutputSetVolume(percent), 0) << percent << " running " << running;
      EXPECT_EQ(Kro_AudioInputSetVolume(percent), 0) << percent << " running " << running;
    }
  }
  // The mixer's own view of the speaker line of mixer 0, the default output's.
  MIXERLINEW line = {};
  line.cbStruct = sizeof(line);
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(0), &line,
                              MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
            MMSYSERR_NOERROR);
  MIXERCONTROLW control = {};
  control.cbStruct = sizeof(control);
  MIXERLINECONTROLSW controls = {};
  controls.cbStruct = sizeof(controls);
  controls.dwLineID = line.dwLineID;
  controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof(control);
  controls.pamxctrl = &control;
  ASSERT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(0), &controls,
                                  MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
            MMSYSERR_NOERROR);
  DWORD value = 0;
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof(details);
  details.dwControlID = control.dwControlID;
  details.cChannels = 1;
  details.cbDetails = sizeof(value);
  details.paDetails = &value;
  ASSERT_EQ(mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(0), &details,
                                    MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  const double expected = 0.75 * control.Bounds.dwMaximum;
  EXPECT_NEAR(static_cast<double>(value), expected, control.Bounds.dwMaximum / 100.0 + 1);
  Kro_AudioInputStopAll();
  Kro_AudioOutputStopAll();
}

TEST(AudioLifecycle, RepeatedSessionsLeaveNoThreadOrHandleBehind) {
  InputProbe probe;
  Kro_AudioInputAddCallback(&probe, &ReceiveInput);
  auto session = [&] {
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
    ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 1), 0);
    const int before = probe.Count(&InputProbe::blocks);
    ASSERT_TRUE(WaitFor([&] { return probe.Count(&InputProbe::blocks) > before + 5; }));
    Kro_AudioTerminate();
  };
  session();  // the first session loads what the process keeps
  const int threads = ThreadCount();
  const int handles = HandleCount();
  for (int round = 0; round < 3; ++round) session();
  // Threads of the system's audio service may still be winding down.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }, std::chrono::seconds(10)))
      << ThreadCount() << " threads, " << threads << " before";
  EXPECT_LE(HandleCount(), handles + 2);
  Kro_AudioInputRemoveCallback(&probe);
}

}  // namespace
