// Inputs and outputs stopped or restarted by the host from the device's own thread, from a
// callback or from a listener of the input's events: the end-of-stream block goes up once the
// fan-out in progress has ended, nothing of the old stream follows it, and every callback of a
// fan-out sees the id that fan-out began with. The waveform device, the Core Audio device and
// the loopback, on the machine's real devices.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/wait.h"

namespace {

using kro::test::WaitFor;

enum class Source { kWave, kCore, kLoopback };
// kOtherInput: a callback of the loopback stops the device input.
enum class From { kCallback, kListener, kOtherInput };
enum class Action { kStop, kRestart };

struct Case {
  Source source;
  From from;
  Action action;
};

const char* SourceName(Source source) {
  return source == Source::kWave ? "waveform" : source == Source::kCore ? "Core Audio" : "loopback";
}

// One entry per event 3, block and end-of-stream block, in the order they arrived, with the
// thread that handed it up.
struct Entry {
  enum Kind { kStarted, kBlock, kEnd } kind;
  std::string id;
  DWORD thread;
};

// Depth of input fan-outs on this thread: the first callback opens one, the last closes it.
thread_local int tFanOutDepth = 0;
thread_local std::string tFirstSeenId;

struct Host {
  Case test{};
  std::string target;   // the input that is stopped
  std::string trigger;  // the input whose fifth block makes a callback stop it
  std::string restart;  // the id it is started again as
  std::mutex mutex;
  std::vector<Entry> entries;
  std::atomic<int> blocks{0}, nested{0}, idChanges{0}, endsSeen{0};
  std::atomic<int> actionResult{1};  // 1 until the action was made
  std::atomic<int> restartedBlocks{0};

  void Record(Entry::Kind kind, const char* id) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({kind, id, GetCurrentThreadId()});
  }
  void Act() {
    if (actionResult != 1) return;
    int result = Kro_AudioInputStop(target.c_str());
    if (result == 0 && test.action == Action::kRestart) {
      result = Kro_AudioInputStart(restart.c_str(), 48000, 2, 0, 0);
    }
    actionResult = result;
  }
};
std::atomic<Host*> gHost{nullptr};

// Registered first: opens the fan-out and stops the input on its fifth block.
int KRO_CALL FirstCallback(void*, const char* id, int, int, int16_t* pcm, int, int*, int, int,
                           int) {
  Host* host = gHost;
  if (tFanOutDepth > 0) ++host->nested;  // a block handed up inside another fan-out
  ++tFanOutDepth;
  tFirstSeenId = id;
  if (pcm && host->trigger == id && host->test.from != From::kListener && ++host->blocks == 5) {
    host->Act();
  }
  return 0;
}

// Registered last: records what the fan-out handed up and closes it.
int KRO_CALL LastCallback(void*, const char* id, int, int, int16_t* pcm, int, int*, int, int, int) {
  Host* host = gHost;
  if (tFirstSeenId != id) ++host->idChanges;
  host->Record(pcm ? Entry::kBlock : Entry::kEnd, id);
  if (!pcm && host->target == id) ++host->endsSeen;
  if (pcm && host->endsSeen > 0 && host->restart == id) ++host->restartedBlocks;
  --tFanOutDepth;
  return 0;
}

int KRO_CALL Listener(int code, const char* json, int) {
  Host* host = gHost;
  if (!host || code != KRO_EVENT_AUDIO_INPUT_STARTED) return 0;
  // {"AudioInput":"<id>",...}: the ids of this test need no unescaping.
  const char* begin = std::strchr(json + 1, ':') + 2;
  const std::string id(begin, static_cast<size_t>(std::strchr(begin, '"') - begin));
  host->Record(Entry::kStarted, id.c_str());
  if (host->test.from == From::kListener && id == host->target) host->Act();
  return 0;
}

class StreamEnds : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const bool core = GetParam().source != Source::kWave;
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", core ? "true" : nullptr);
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    Kro_AudioSetListener(&Listener);
  }
  void TearDown() override {
    Kro_AudioTerminate();
    Kro_AudioInputRemoveCallback(&mHost);
    gHost = nullptr;
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
  }

  // The id of the first microphone, after the fixed entries.
  static std::string FirstMicrophone() {
    char id[512] = {}, name[512] = {};
    const int index = Kro_AudioInputGetCount() - 1;
    return Kro_AudioInputGetName(index, id, name) == 0 ? id : "";
  }

  Host mHost;
};

TEST_P(StreamEnds, TheEndGoesUpAfterTheFanOutAndNothingOfTheOldStreamFollowsIt) {
  Host& host = mHost;
  host.test = GetParam();
  const bool loopback = host.test.source == Source::kLoopback;
  host.target = loopback ? "loopback" : "default";
  const bool other = host.test.from == From::kOtherInput;
  host.trigger = other ? "loopback" : host.target;
  // A device input starts again under another id, so that a changed id would show.
  host.restart = loopback ? "loopback" : FirstMicrophone();
  ASSERT_FALSE(host.restart.empty());
  gHost = &host;
  Kro_AudioInputAddCallback(&host, &FirstCallback);
  Kro_AudioInputAddCallback(&host, &LastCallback);
  ASSERT_EQ(Kro_AudioInputStart(host.target.c_str(), 48000, 2, 0, 0), 0);
  if (other) {
    ASSERT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0);
  }
  const bool restart = host.test.action == Action::kRestart;
  ASSERT_TRUE(WaitFor([&] { return host.endsSeen > 0 && (!restart || host.restartedBlocks > 5); }))
      << host.blocks << " blocks, " << host.endsSeen << " ends";
  EXPECT_EQ(host.actionResult, 0);
  Kro_AudioInputStopAll();
  Kro_AudioTerminate();  // joins the device threads: whatever they handed up is recorded

  EXPECT_EQ(host.nested, 0) << "a block went up inside a running fan-out";
  EXPECT_EQ(host.idChanges, 0) << "a callback saw another id than the fan-out began with";
  std::lock_guard<std::mutex> lock(host.mutex);
  // The old stream: started once, blocks, then one end; whatever of that input follows the end
  // is a new stream, which begins with its own event 3. A block under an empty id is the old
  // stream's, handed up after its id was cleared.
  std::erase_if(host.entries, [&](const Entry& entry) {
    return entry.id != host.target && entry.id != host.restart && !entry.id.empty();
  });
  int started = 0;
  size_t at = 0;
  for (; at < host.entries.size(); ++at) {
    const Entry& entry = host.entries[at];
    if (entry.kind == Entry::kEnd) break;
    if (entry.kind == Entry::kStarted && entry.id == host.target) ++started;
  }
  ASSERT_LT(at, host.entries.size()) << "no end-of-stream block";
  EXPECT_EQ(host.entries[at].id, host.target);
  EXPECT_EQ(started, 1) << "event 3 repeated for the running stream";
  // The old stream's blocks came from the thread of its last block; the Core Audio device and
  // the loopback run every stream on a thread of its own (the waveform device runs all on one,
  // and its restart takes another id).
  DWORD oldThread = 0;
  for (size_t i = 0; i < at; ++i) {
    if (host.entries[i].kind == Entry::kBlock) oldThread = host.entries[i].thread;
  }
  const bool ownThreads = host.test.source != Source::kWave;
  for (size_t i = at + 1; i < host.entries.size(); ++i) {
    const Entry& entry = host.entries[i];
    const bool oldId = entry.id.empty() || (entry.id == host.target && host.target != host.restart);
    const bool oldThreadBlock =
        entry.kind == Entry::kBlock && ownThreads && entry.thread == oldThread;
    EXPECT_FALSE(entry.kind != Entry::kStarted && (oldId || oldThreadBlock))
        << "entry " << i - at << " after the end, of kind " << entry.kind << " and id \""
        << entry.id << "\", is the old stream's";
  }
  if (++at == host.entries.size()) return;
  const Entry& next = host.entries[at];
  EXPECT_TRUE(restart && next.kind == Entry::kStarted && next.id == host.restart)
      << "a block of kind " << next.kind << " and id \"" << next.id << "\" followed the end";
}

INSTANTIATE_TEST_SUITE_P(Inputs, StreamEnds,
                         ::testing::Values(Case{Source::kWave, From::kCallback, Action::kStop},
                                           Case{Source::kWave, From::kCallback, Action::kRestart},
                                           Case{Source::kWave, From::kListener, Action::kStop},
                                           Case{Source::kCore, From::kCallback, Action::kStop},
                                           Case{Source::kCore, From::kCallback, Action::kRestart},
                                           Case{Source::kCore, From::kListener, Action::kStop},
                                           Case{Source::kLoopback, From::kCallback, Action::kStop},
                                           Case{Source::kLoopback, From::kCallback,
                                                Action::kRestart},
                                           Case{Source::kLoopback, From::kListener, Action::kStop},
                                           Case{Source::kCore, From::kOtherInput, Action::kStop}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = SourceName(info.param.source);
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           const From from = info.param.from;
                           name += from == From::kCallback   ? "_FromCallback"
                                   : from == From::kListener ? "_FromListener"
                                                             : "_FromTheLoopbacksCallback";
                           name += info.param.action == Action::kStop ? "_Stop" : "_Restart";
                           return name;
                         });

// Producers of one request all see the id it began with, also when the first one restarts the
// output under another id.
struct OutputHost {
  std::string restart;
  std::atomic<int> requests{0}, idChanges{0}, restarted{0}, actionResult{1};
};
std::atomic<OutputHost*> gOutputHost{nullptr};
thread_local std::string tRequestId;

int KRO_CALL FirstProducer(void*, const char* id, int, int, int16_t*, int) {
  OutputHost* host = gOutputHost;
  tRequestId = id;
  if (++host->requests == 5) {
    int result = Kro_AudioOutputStop("default");
    if (result == 0) result = Kro_AudioOutputStart(host->restart.c_str(), 48000, 2);
    host->actionResult = result;
  }
  return 0;
}

int KRO_CALL LastProducer(void*, const char* id, int, int, int16_t*, int) {
  OutputHost* host = gOutputHost;
  if (tRequestId != id) ++host->idChanges;
  if (host->restart == id) ++host->restarted;
  return 0;
}

TEST(OutputIds, ProducersOfOneRequestSeeTheIdItBeganWith) {
  for (const bool core : {false, true}) {
    SCOPED_TRACE(core ? "Core Audio" : "waveform");
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", core ? "true" : nullptr);
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    OutputHost host;
    char id[512] = {}, name[512] = {};
    ASSERT_EQ(Kro_AudioOutputGetName(Kro_AudioOutputGetCount() - 1, id, name), 0);
    host.restart = id;
    gOutputHost = &host;
    Kro_AudioOutputAddCallback(&host, &FirstProducer);
    Kro_AudioOutputAddCallback(&host, &LastProducer);
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
    EXPECT_TRUE(WaitFor([&] { return host.restarted > 5; })) << host.requests << " requests";
    EXPECT_EQ(host.actionResult, 0);
    Kro_AudioTerminate();
    EXPECT_EQ(host.idChanges, 0) << "a producer saw another id than its request began with";
    Kro_AudioOutputRemoveCallback(&host);
    gOutputHost = nullptr;
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
  }
}

}  // namespace
