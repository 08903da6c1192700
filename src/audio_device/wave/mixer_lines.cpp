/*
 * Searches one mixer for the line that plays to speakers or headphones, or the one that records,
 * and notes in an entry which controls set its volume, mute and boost. All access to the mixer
 * goes through the MixerReader passed in, and results go only into the caller's entry. Both
 * searches walk the destinations in order and share the collecting of controls. The recording
 * search has more paths, because its controls may sit on the destination, on the source chosen by
 * a selection list or on the microphone sources.
 */
#include "audio_device/wave/mixer_lines.h"

#include <windows.h>
#include <mmsystem.h>

#include "audio_device/wave/wave_log.h"

namespace kro::wave {
namespace {

// Meant for destinations: connections counts the sources feeding a line and is zero for a source
// line, so UseSelectedSource tests the status flags by itself.
bool IsUsable(const MixerLine& line) {
  return line.connections > 0 && !(line.status & MIXERLINE_LINEF_DISCONNECTED) &&
         (line.status & MIXERLINE_LINEF_ACTIVE);
}

// Decides whether a plain BOOLEAN control may also serve as the on/off control. Only
// UseDestinationControls allows that; for source lines just ONOFF and LOUDNESS count.
enum class OnOffKinds { kSwitches, kSwitchesAndBoolean };

// Takes the volume, mute and (for a microphone) on/off controls of a line; a later control of a
// type overwrites an earlier one.
void TakeControls(const MixerControl* controls, int count, MixerLineEntry* entry, bool onOff,
                  OnOffKinds kinds = OnOffKinds::kSwitches) {
  // A count of -1 from ReadLineControls runs no pass, so a line without controls leaves the has
  // flags as they were.
  for (int i = 0; i < count; ++i) {
    const MixerControl& control = controls[i];
    if (control.type == MIXERCONTROL_CONTROLTYPE_VOLUME) {
      entry->volumeControlId = control.controlId;
      entry->hasVolumeControl = true;
      DeviceTrace(kTraceInfo, "found volume control (name: %s, ID: %u)", control.name,
                  control.controlId);
    } else if (control.type == MIXERCONTROL_CONTROLTYPE_MUTE) {
      entry->muteControlId = control.controlId;
      entry->hasMuteControl = true;
      DeviceTrace(kTraceInfo, "found mute control (name: %s, ID: %u)", control.name,
                  control.controlId);
    } else if (onOff && (control.type == MIXERCONTROL_CONTROLTYPE_ONOFF ||
                         control.type == MIXERCONTROL_CONTROLTYPE_LOUDNESS ||
                         (kinds == OnOffKinds::kSwitchesAndBoolean &&
                          control.type == MIXERCONTROL_CONTROLTYPE_BOOLEAN))) {
      entry->onOffControlId = control.controlId;
      entry->hasOnOffControl = true;
      DeviceTrace(kTraceInfo, "found on/off control (name: %s, ID: %u)", control.name,
                  control.controlId);
    }
  }
}

// The array must have room for kMaxLineControls elements, as that capacity is what the reader is
// told.
int ReadLineControls(MixerReader& reader, uint32_t mixer, const MixerLine& line,
                     MixerControl* controls) {
  if (line.controls == 0) return -1;
  return reader.ReadControls(mixer, line, controls, kMaxLineControls);
}

// A destination with a single selection list: the source it selects is controlled. False when
// that source can't be used, so that the next destination is tried.
bool UseSelectedSource(MixerReader& reader, uint32_t mixer, uint32_t destination,
                       const MixerControl& mux, MicrophoneLineEntry* entry, bool* stop) {
  int32_t values[kMaxMuxItems] = {};
  // Limits the driver's count to the size of values before the reader fills it.
  const uint32_t items = mux.multipleItems > kMaxMuxItems ? kMaxMuxItems : mux.multipleItems;
  if (!reader.ReadMuxValues(mixer, mux.controlId, items, values)) {
    // If the list can't be read, the whole search ends here; a selected source that is unusable,
    // by contrast, lets the caller go on to the next destination.
    DeviceTrace(kTraceError, "failed to detect which source to control");
    *stop = true;
    return true;
  }
  const uint32_t selected = SelectedMuxSource(values, items);
  MixerLine source;
  if (!reader.ReadSource(mixer, destination, selected, &source) || source.controls == 0 ||
      (source.status & MIXERLINE_LINEF_DISCONNECTED) || !(source.status & MIXERLINE_LINEF_ACTIVE)) {
    return false;
  }
  // Another kind of source, such as line-in, is only warned about. Its controls are still taken,
  // because it is what the user has selected for recording.
  if (source.componentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
    TraceComponentType(source.componentType);
    DeviceTrace(kTraceWarning, "the selected (to be controlled) source is not a microphone type");
  }
  MixerControl controls[kMaxLineControls];
  const int count = ReadLineControls(reader, mixer, source, controls);
  DeviceTrace(kTraceInfo, "MUX selection is %u [0,%u]", selected, items - 1);
  TakeControls(controls, count, entry, true);
  return true;
}

// Uses the destination's own controls. The source is read only to trace what is connected, so a
// failed read changes nothing in the entry.
void UseDestinationControls(MixerReader& reader, uint32_t mixer, uint32_t destination,
                            const MixerControl* controls, int count, MicrophoneLineEntry* entry) {
  MixerLine source;
  if (reader.ReadSource(mixer, destination, 0, &source)) {
    if (source.componentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
      DeviceTrace(kTraceInfo,
                  source.controls > 0
                      ? "microphone source controls will not be controlled"
                      : "microphone source has no controls => use master controls instead");
    } else {
      TraceComponentType(source.componentType);
      DeviceTrace(kTraceWarning,
                  "the connected (to be controlled) source is not a microphone type");
    }
  }
  TakeControls(controls, count, entry, true, OnOffKinds::kSwitchesAndBoolean);
}

// Goes through all sources without stopping at the first microphone. With two of them, a control
// type found on both ends up with the id of the later one.
void UseMicrophoneSources(MixerReader& reader, uint32_t mixer, uint32_t destination,
                          const MixerLine& line, MicrophoneLineEntry* entry) {
  DeviceTrace(kTraceInfo, "this destination has no controls => must control source");
  for (uint32_t s = 0; s < line.connections; ++s) {
    MixerLine source;
    if (!reader.ReadSource(mixer, destination, s, &source)) continue;  // the reader traced it
    if (source.componentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) continue;
    DeviceTrace(kTraceInfo, "found microphone source ( name: %s, ID: %u)", source.name, s);
    MixerControl controls[kMaxLineControls];
    TakeControls(controls, ReadLineControls(reader, mixer, source, controls), entry, true);
  }
}

// The number of destinations of a mixer whose capabilities can be read, else 0.
uint32_t DestinationsOf(MixerReader& reader, uint32_t mixer) {
  uint32_t destinations = 0;
  char name[kMixerNameCapacity] = {};
  if (!reader.ReadCaps(mixer, &destinations, name)) return 0;
  if (destinations == 0) {
    DeviceTrace(kTraceError, "invalid number of mixer destinations");
    return 0;
  }
  DeviceTrace(kTraceInfo, "[mixerID=%d] %s: ", static_cast<int>(mixer), name);
  return destinations;
}

}  // namespace

// The list runs opposite to the source indexes, so the position is mirrored. With four items and
// values 0, 0, 1, 0 the hit is at position 2 and the source is 4 - 1 - 2 = 1. With no positive
// value the answer is source 0, the same as for a hit at the last position.
uint32_t SelectedMuxSource(const int32_t* values, uint32_t items) {
  for (uint32_t i = 0; i < items; ++i) {
    if (values[i] > 0) return items - 1 - i;
  }
  return 0;
}

// The first usable speaker or headphone destination that has controls wins. If there is none, the
// entry isn't touched, so the caller must have initialised it.
void FindSpeakerLine(MixerReader& reader, uint32_t mixer, SpeakerLineEntry* entry) {
  const uint32_t destinations = DestinationsOf(reader, mixer);
  if (destinations == 0) return;
  for (uint32_t d = 0; d < destinations; ++d) {
    MixerLine line;
    if (!reader.ReadDestination(mixer, d, &line)) continue;
    const bool speaker = line.componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ||
                         line.componentType == MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    if (line.controls == 0 || !IsUsable(line) || !speaker) continue;
    DeviceTrace(kTraceInfo, "found valid speaker/headphone (name: %s, ID: %u)", line.name,
                line.lineId);
    // Marked as found before the controls are read: a line may be found and still lack a volume or
    // mute control, which is why the entry has separate flags.
    entry->lineId = line.lineId;
    entry->lineFound = true;
    MixerControl controls[kMaxLineControls];
    TakeControls(controls, ReadLineControls(reader, mixer, line, controls), entry, false);
    return;
  }
  DeviceTrace(kTraceInfo, "unable to find a valid speaker destination line");
}

// Picks one of three ways by the controls of the first usable wave-in destination: none leads to
// its microphone sources, a single selection list to the selected source, anything else to the
// destination's own controls.
void FindMicrophoneLine(MixerReader& reader, uint32_t mixer, MicrophoneLineEntry* entry) {
  const uint32_t destinations = DestinationsOf(reader, mixer);
  if (destinations == 0) return;
  bool taken = false;
  for (uint32_t d = 0; d < destinations; ++d) {
    MixerLine line;
    if (!reader.ReadDestination(mixer, d, &line)) continue;
    if (!IsUsable(line) || line.componentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) continue;
    DeviceTrace(kTraceInfo, "found valid Wave In destination (name: %s, ID: %u)", line.name,
                line.lineId);
    entry->lineId = line.lineId;
    entry->lineFound = true;
    // Records that some destination qualified, so the closing trace is left out even if its
    // selected source proved unusable.
    taken = true;
    if (line.controls == 0) {
      UseMicrophoneSources(reader, mixer, d, line, entry);
      return;
    }
    MixerControl controls[kMaxLineControls];
    const int count = ReadLineControls(reader, mixer, line, controls);
    if (count == 1 && controls[0].type == MIXERCONTROL_CONTROLTYPE_MUX) {
      bool stop = false;
      if (UseSelectedSource(reader, mixer, d, controls[0], entry, &stop) || stop) return;
      // The line stored above stays in the entry until a later wave-in destination overwrites it.
      // If none follows, the entry has a line but no controls.
      continue;
    }
    // With a single source, the master controls of the destination affect just that source. With
    // several there is no telling which one they should stand for, so no control is taken.
    if (line.connections == 1) {
      UseDestinationControls(reader, mixer, d, controls, count < 0 ? 0 : count, entry);
    } else {
      DeviceTrace(kTraceError, "failed to locate valid microphone controls for this mixer");
    }
    return;
  }
  if (!taken) DeviceTrace(kTraceInfo, "unable to find a valid microphone destination line");
}

}  // namespace kro::wave
