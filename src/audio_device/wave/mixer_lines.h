// How the mixer manager finds the speaker and microphone line of one mixer device: a plain
// description of lines and controls, read through MixerReader, and the search over it. The
// system reader wraps the mixer API; tests script their own mixers.
#pragma once

#include <cstdint>

namespace kro::wave {

inline constexpr int kMaxMixers = 40;
inline constexpr int kMaxLineControls = 20;
inline constexpr int kMaxMuxItems = 20;
inline constexpr int kMixerNameCapacity = 256;

struct MixerLine {
  uint32_t lineId = 0;
  uint32_t componentType = 0;
  uint32_t status = 0;  // the line flags: active, disconnected, source
  uint32_t connections = 0;
  uint32_t controls = 0;
  char name[kMixerNameCapacity] = {};
};

struct MixerControl {
  uint32_t controlId = 0;
  uint32_t type = 0;
  uint32_t multipleItems = 0;
  char name[kMixerNameCapacity] = {};
};

class MixerReader {
 public:
  virtual uint32_t MixerCount() = 0;
  // Number of destinations and the product name; false when the capabilities can't be read.
  virtual bool ReadCaps(uint32_t mixer, uint32_t* destinations, char* name) = 0;
  virtual bool ReadDestination(uint32_t mixer, uint32_t destination, MixerLine* line) = 0;
  virtual bool ReadSource(uint32_t mixer, uint32_t destination, uint32_t source,
                          MixerLine* line) = 0;
  // At most capacity controls of line; -1 when they can't be read.
  virtual int ReadControls(uint32_t mixer, const MixerLine& line, MixerControl* out,
                           int capacity) = 0;
  // The current item values of a selection list, one channel.
  virtual bool ReadMuxValues(uint32_t mixer, uint32_t controlId, uint32_t items,
                             int32_t* values) = 0;

 protected:
  ~MixerReader() = default;
};

MixerReader& SystemMixerReader();

// The line of one mixer and the identifiers of the controls used on it. A speaker line has no
// on/off control.
struct MixerLineEntry {
  uint32_t lineId = 0;
  bool lineFound = false;
  uint32_t volumeControlId = 0;
  bool hasVolumeControl = false;
  uint32_t muteControlId = 0;
  bool hasMuteControl = false;
  uint32_t onOffControlId = 0;
  bool hasOnOffControl = false;
};
using SpeakerLineEntry = MixerLineEntry;
using MicrophoneLineEntry = MixerLineEntry;

// Fill *entry for one mixer (entry starts cleared); traces what they find.
void FindSpeakerLine(MixerReader& reader, uint32_t mixer, SpeakerLineEntry* entry);
void FindMicrophoneLine(MixerReader& reader, uint32_t mixer, MicrophoneLineEntry* entry);

// The source a selection list controls: items are listed in reverse order of the sources, and
// the first set item wins; source 0 when none is set.
uint32_t SelectedMuxSource(const int32_t* values, uint32_t items);

// The component line of the line dumps: the type and its mixer API name.
void TraceComponentType(uint32_t type);

}  // namespace kro::wave
