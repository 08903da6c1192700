// The line search of the mixer manager over scripted mixers: the layouts real drivers have and
// this machine's mixer does not (inactive destinations, selection lists, several microphones).
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "audio_device/wave/mixer_lines.h"
#include "audio_device/wave/mixer_manager.h"
#include "support/trace_lines.h"

namespace {

using namespace kro::wave;
using kro::kDefaultDevice;
using kro::test::TraceLines;

struct ScriptedLine {
  MixerLine line;
  std::vector<MixerControl> controls;
  std::vector<ScriptedLine> sources;
};

MixerLine Line(uint32_t id, uint32_t type, uint32_t status, uint32_t connections,
               uint32_t controls) {
  MixerLine line;
  line.lineId = id;
  line.componentType = type;
  line.status = status;
  line.connections = connections;
  line.controls = controls;
  std::strcpy(line.name, "line");
  return line;
}

MixerControl Control(uint32_t id, uint32_t type, uint32_t items = 0) {
  MixerControl control;
  control.controlId = id;
  control.type = type;
  control.multipleItems = items;
  std::strcpy(control.name, "control");
  return control;
}

// One mixer made of destinations, their sources and a selection list's values.
class ScriptedMixer final : public MixerReader {
 public:
  std::vector<ScriptedLine> destinations;
  std::vector<int32_t> muxValues;

  uint32_t mixers = 1;  // each with the same lines

  uint32_t MixerCount() override { return mixers; }
  bool ReadCaps(uint32_t, uint32_t* count, char* name) override {
    *count = static_cast<uint32_t>(destinations.size());
    std::strcpy(name, "scripted");
    return true;
  }
  bool ReadDestination(uint32_t, uint32_t d, MixerLine* line) override {
    if (d >= destinations.size()) return false;
    *line = destinations[d].line;
    return true;
  }
  bool ReadSource(uint32_t, uint32_t d, uint32_t s, MixerLine* line) override {
    if (d >= destinations.size() || s >= destinations[d].sources.size()) return false;
    *line = destinations[d].sources[s].line;
    return true;
  }
  int ReadControls(uint32_t, const MixerLine& line, MixerControl* out, int capacity) override {
    const ScriptedLine* found = Find(line.lineId);
    if (!found) return -1;
    int n = 0;
    for (; n < capacity && n < static_cast<int>(found->controls.size()); ++n)
      out[n] = found->controls[n];
    return n;
  }
  bool ReadMuxValues(uint32_t, uint32_t, uint32_t items, int32_t* values) override {
    for (uint32_t i = 0; i < items && i < muxValues.size(); ++i) values[i] = muxValues[i];
    return true;
  }

 private:
  const ScriptedLine* Find(uint32_t id) const {
    for (const ScriptedLine& d : destinations) {
      if (d.line.lineId == id) return &d;
      for (const ScriptedLine& s : d.sources) {
        if (s.line.lineId == id) return &s;
      }
    }
    return nullptr;
  }
};

constexpr uint32_t kActive = MIXERLINE_LINEF_ACTIVE;
constexpr uint32_t kSourceActive = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
constexpr uint32_t kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
constexpr uint32_t kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;
constexpr uint32_t kMute = MIXERCONTROL_CONTROLTYPE_MUTE;

ScriptedLine Source(uint32_t id, uint32_t type, std::vector<MixerControl> controls) {
  return {Line(id, type, kSourceActive, 0, static_cast<uint32_t>(controls.size())), controls, {}};
}

TEST(MixerLines, SpeakerLineIsTheFirstActiveSpeakerOrHeadphoneDestination) {
  ScriptedMixer mixer;
  mixer.destinations = {
      {Line(1, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 0, 1, 1), {Control(10, kVolume)}, {}},
      {Line(2, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, kActive, 1, 2),
       {Control(20, kVolume), Control(21, kMute)},
       {}},
  };
  SpeakerLineEntry entry;
  FindSpeakerLine(mixer, 0, &entry);
  EXPECT_TRUE(entry.lineFound);
  EXPECT_EQ(entry.lineId, 2u);
  EXPECT_EQ(entry.volumeControlId, 20u);
  EXPECT_TRUE(entry.hasMuteControl);
  EXPECT_EQ(entry.muteControlId, 21u);
  EXPECT_FALSE(entry.hasOnOffControl);
}

TEST(MixerLines, InactiveWaveInIsSkippedForTheNextOne) {
  ScriptedMixer mixer;
  mixer.destinations = {
      {Line(1, kWaveIn, 0, 1, 1), {Control(10, kVolume)}, {}},
      {Line(2, kWaveIn, kActive, 1, 1), {Control(20, kVolume)}, {Source(3, kMicrophone, {})}},
  };
  MicrophoneLineEntry entry;
  FindMicrophoneLine(mixer, 0, &entry);
  EXPECT_EQ(entry.lineId, 2u);
  EXPECT_EQ(entry.volumeControlId, 20u) << "a single connection uses the destination's controls";
}

TEST(MixerLines, SelectionListControlsTheSelectedSource) {
  struct Case {
    std::vector<int32_t> values;
    uint32_t volumeControl;
  };
  // Items are listed in reverse order of the sources: item 0 set selects source 2.
  for (const Case& c : {Case{{1, 0, 0}, 32}, Case{{0, 0, 0}, 30}, Case{{0, 1, 0}, 31}}) {
    ScriptedMixer mixer;
    mixer.muxValues = c.values;
    mixer.destinations = {
        {Line(1, kWaveIn, kActive, 3, 1),
         {Control(9, MIXERCONTROL_CONTROLTYPE_MUX, 3)},
         {Source(2, kMicrophone, {Control(30, kVolume)}),
          Source(3, MIXERLINE_COMPONENTTYPE_SRC_LINE, {Control(31, kVolume)}),
          Source(4, kMicrophone,
                 {Control(32, kVolume), Control(33, MIXERCONTROL_CONTROLTYPE_LOUDNESS)})}}};
    MicrophoneLineEntry entry;
    FindMicrophoneLine(mixer, 0, &entry);
    EXPECT_TRUE(entry.hasVolumeControl);
    EXPECT_EQ(entry.volumeControlId, c.volumeControl);
    EXPECT_EQ(entry.hasOnOffControl, c.volumeControl == 32) << "loudness serves as the boost";
  }
  const int32_t none[] = {0, 0};
  EXPECT_EQ(SelectedMuxSource(none, 2), 0u);
}

TEST(MixerLines, DestinationWithoutControlsTakesTheLastMicrophoneSource) {
  ScriptedMixer mixer;
  mixer.destinations = {{Line(1, kWaveIn, kActive, 3, 0),
                         {},
                         {Source(2, kMicrophone, {Control(20, kVolume), Control(21, kMute)}),
                          Source(3, MIXERLINE_COMPONENTTYPE_SRC_LINE, {Control(30, kVolume)}),
                          Source(4, kMicrophone, {Control(40, kVolume)})}}};
  MicrophoneLineEntry entry;
  FindMicrophoneLine(mixer, 0, &entry);
  EXPECT_EQ(entry.volumeControlId, 40u);
  EXPECT_EQ(entry.muteControlId, 21u) << "the earlier microphone's mute stays";
}

TEST(MixerLines, SeveralConnectionsWithoutSelectionListGiveNoControls) {
  ScriptedMixer mixer;
  mixer.destinations = {{Line(1, kWaveIn, kActive, 2, 1), {Control(10, kVolume)}, {}}};
  MicrophoneLineEntry entry;
  FindMicrophoneLine(mixer, 0, &entry);
  EXPECT_TRUE(entry.lineFound);
  EXPECT_FALSE(entry.hasVolumeControl);
}

// The manager's two sides over this machine's mixer, written once for both.
struct ManagerSide {
  const char* name;
  int32_t (AudioMixerManager::*enumerate)();
  int32_t (AudioMixerManager::*open)(kro::DefaultDeviceSelector);
  int32_t (AudioMixerManager::*close)();
  bool (AudioMixerManager::*isOpen)() const;
  int32_t (AudioMixerManager::*getVolume)(uint32_t&);
  int32_t (AudioMixerManager::*setVolume)(uint32_t);
  int32_t (AudioMixerManager::*hasVolume)(bool&);
  const char* noLine;
  const char* noMixer;
};

using OpenBySelector = int32_t (AudioMixerManager::*)(kro::DefaultDeviceSelector);
const ManagerSide kSides[] = {
    {"speaker", &AudioMixerManager::EnumerateSpeakers,
     static_cast<OpenBySelector>(&AudioMixerManager::OpenSpeaker), &AudioMixerManager::CloseSpeaker,
     &AudioMixerManager::SpeakerIsInitialized, &AudioMixerManager::GetSpeakerVolume,
     &AudioMixerManager::SetSpeakerVolume, &AudioMixerManager::HasSpeakerVolumeControl,
     "it is not possible to control the speaker volume for this mixer device",
     "no avaliable output mixer exists"},
    {"microphone", &AudioMixerManager::EnumerateMicrophones,
     static_cast<OpenBySelector>(&AudioMixerManager::OpenMicrophone),
     &AudioMixerManager::CloseMicrophone, &AudioMixerManager::MicrophoneIsInitialized,
     &AudioMixerManager::GetMicrophoneVolume, &AudioMixerManager::SetMicrophoneVolume,
     &AudioMixerManager::HasMicrophoneVolumeControl,
     "it is not possible to control the microphone volume for this mixer device",
     "no avaliable input mixer exists"},
};

// Closing one side forgets its line, so the side opens again only after a new enumeration;
// closing the whole manager keeps the lines.
TEST(MixerManager, AClosedSideMustBeEnumeratedAgainBeforeItOpens) {
  for (const ManagerSide& side : kSides) {
    SCOPED_TRACE(side.name);
    TraceLines trace;
    AudioMixerManager manager;
    uint32_t volume = 0;
    ASSERT_EQ((manager.*side.enumerate)(), 0);
    ASSERT_EQ((manager.*side.open)(kDefaultDevice), 0);
    EXPECT_TRUE((manager.*side.isOpen)());
    EXPECT_EQ((manager.*side.getVolume)(volume), 0);

    EXPECT_EQ((manager.*side.close)(), 0);
    EXPECT_FALSE((manager.*side.isOpen)());
    EXPECT_EQ((manager.*side.getVolume)(volume), -1) << "the volume after a close";
    EXPECT_EQ(trace.Count(side.noMixer), 1);
    EXPECT_EQ((manager.*side.close)(), -1) << "nothing left to close";
    EXPECT_EQ((manager.*side.open)(kDefaultDevice), -1) << "the close forgot the line";
    EXPECT_EQ(trace.Count(side.noLine), 1);

    ASSERT_EQ((manager.*side.enumerate)(), 0);
    ASSERT_EQ((manager.*side.open)(kDefaultDevice), 0);
    EXPECT_EQ((manager.*side.getVolume)(volume), 0);
    EXPECT_EQ(manager.Close(), 0);
    EXPECT_FALSE((manager.*side.isOpen)());
    EXPECT_EQ((manager.*side.open)(kDefaultDevice), 0) << "a whole close keeps the lines";
  }
}

// Lines that have a mute control and no volume control, on every mixer of this machine: the
// volume is refused and no control of the real mixer is written in its place.
TEST(MixerManager, ALineWithoutAVolumeControlRefusesTheVolume) {
  for (const ManagerSide& side : kSides) {
    SCOPED_TRACE(side.name);
    const bool speaker = side.enumerate == &AudioMixerManager::EnumerateSpeakers;
    ScriptedMixer mixer;
    mixer.mixers = mixerGetNumDevs();
    mixer.destinations = {
        {Line(1, speaker ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : kWaveIn, kActive, 1, 1),
         {Control(7, kMute)},
         {}}};
    AudioMixerManager scripted(mixer);
    AudioMixerManager real;
    ASSERT_EQ((real.*side.enumerate)(), 0);
    ASSERT_EQ((real.*side.open)(kDefaultDevice), 0);
    uint32_t before = 0;
    ASSERT_EQ((real.*side.getVolume)(before), 0);

    ASSERT_EQ((scripted.*side.enumerate)(), 0);
    ASSERT_EQ((scripted.*side.open)(kDefaultDevice), 0);
    bool has = true;
    EXPECT_EQ((scripted.*side.hasVolume)(has), 0);
    EXPECT_FALSE(has);
    TraceLines trace;
    uint32_t volume = 0;
    EXPECT_EQ((scripted.*side.setVolume)(before / 2 + 1), -1);
    EXPECT_EQ((scripted.*side.getVolume)(volume), -1);
    EXPECT_EQ(trace.Count("no volume control exists for this line"), 2);
    uint32_t after = 0;
    ASSERT_EQ((real.*side.getVolume)(after), 0);
    EXPECT_EQ(after, before);
  }
}

}  // namespace
