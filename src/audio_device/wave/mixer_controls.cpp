// The control operations of the mixer manager. Every one runs under the mixer lock, so that a
// side closing on a host thread never races a volume thread's read; the mixer never takes the
// device lock, so the order device lock, then mixer lock holds.
#include "audio_device/wave/mixer_manager.h"

#include "audio_device/wave/mixer_api.h"

#include "audio_device/wave/wave_log.h"

namespace kro::wave {
namespace {

// The struct keeps only a pointer to the caller's variable, so that variable must outlive the
// mixer call and be as wide as a DWORD, the size announced in cbDetails.
MIXERCONTROLDETAILS OneChannelDetails(uint32_t controlId, void* value) {
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof(details);
  details.dwControlID = controlId;
  // One channel makes the mixer treat the control as uniform: a read gives one figure for the
  // whole line, and a write applies that figure to all its channels.
  details.cChannels = 1;
  // The mixer API expects zero here for a control that isn't of the multiple-item kind, such as a
  // plain fader or switch.
  details.cMultipleItems = 0;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = value;
  return details;
}

// Addresses the mixer by its device number, as MIXER_OBJECTF_MIXER says, not through the handle
// kept in the side. The result of a failed call is traced here, so callers just pass the false on.
bool ReadControlValue(uint32_t mixerId, uint32_t controlId, DWORD* value) {
  MIXERCONTROLDETAILS details = OneChannelDetails(controlId, value);
  const MMRESULT result = mixerGetControlDetailsW(
      MixerById(mixerId), &details, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning,
                "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
                static_cast<int>(result));
    return false;
  }
  return true;
}

// The value is this function's own copy, and its address goes into the details; that is enough
// because mixerSetControlDetails is finished with it on return. No range check is made, so a
// figure outside the control's bounds goes to the driver as it is.
bool WriteControlValue(uint32_t mixerId, uint32_t controlId, DWORD value) {
  MIXERCONTROLDETAILS details = OneChannelDetails(controlId, &value);
  const MMRESULT result = mixerSetControlDetails(
      MixerById(mixerId), &details, MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning,
                "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
                static_cast<int>(result));
    return false;
  }
  return true;
}

}  // namespace

bool ReadUnsignedControlValue(uint32_t mixerId, uint32_t controlId, uint32_t* value) {
  // Reading into a local first keeps the caller's variable unchanged when the read fails. It also
  // bridges the types, as DWORD and uint32_t are distinct types whose pointers don't convert.
  DWORD raw = 0;
  if (!ReadControlValue(mixerId, controlId, &raw)) return false;
  *value = raw;
  return true;
}

// Any nonzero figure counts as on, so a driver that answers 1 and one that answers another nonzero
// number for a set switch both give true.
bool ReadBooleanControlValue(uint32_t mixerId, uint32_t controlId, bool* value) {
  DWORD raw = 0;
  if (!ReadControlValue(mixerId, controlId, &raw)) return false;
  *value = raw != 0;
  return true;
}

// Volume is the one control that SetControl sends this way, with its full figure. The bounds a
// caller should keep to come from VolumeFigure.
bool SetUnsignedControlValue(uint32_t mixerId, uint32_t controlId, uint32_t value) {
  AddTrace(kTraceStream, kTraceAudioDevice, 0,
           "AudioMixerManager::SetUnsignedControlValue(mixId=%u, dwControlID=%d, dwValue=%d)",
           mixerId, static_cast<int>(controlId), static_cast<int>(value));
  return WriteControlValue(mixerId, controlId, value);
}

bool SetBooleanControlValue(uint32_t mixerId, uint32_t controlId, bool value) {
  DeviceTrace(kTraceInfo,
              "AudioMixerManager::SetBooleanControlValue(mixId=%u, dwControlID=%d, value=%d)",
              mixerId, static_cast<int>(controlId), value ? 1 : 0);
  // A switch is written as exactly 0 or 1, whatever nonzero figure SetControl was given: 5 has
  // already become true there and leaves here as 1.
  return WriteControlValue(mixerId, controlId, value ? 1 : 0);
}

// Must be called with the mixer lock held, and the returned pointer may be used only while it
// stays held, because it points into the side's own table. Null means that no mixer is open for
// this direction, which has been traced already.
const MixerLineEntry* AudioMixerManager::OpenLine(MixerDirection direction) {
  Side& side = SideOf(direction);
  if (!side.mixer) {
    DeviceTrace(kTraceWarning, direction == MixerDirection::kSpeaker
                                   ? "no avaliable output mixer exists"
                                   : "no avaliable input mixer exists");
    return nullptr;
  }
  // The table of lines is indexed by mixer number, so the entry belongs to the mixer that is open
  // now and changes when another one is opened.
  return &side.lines[side.mixerId];
}

namespace {

// The control of a line, or false after the warning that names what the line lacks. A line
// without a volume control is refused rather than written at control 0.
bool ControlOf(const MixerLineEntry& line, int control, MixerDirection direction,
               uint32_t* controlId) {
  // The cases depend on the numeric values of the Control enum, which callers cast to int: 0 is
  // volume, 1 is mute, and any other value lands on the on/off control. Reordering that enum
  // without changing this switch would write one control in place of another. The direction only
  // selects the wording of the mute warning.
  switch (control) {
    case 0:
      if (!line.hasVolumeControl) {
        DeviceTrace(kTraceWarning, "no volume control exists for this line");
        return false;
      }
      *controlId = line.volumeControlId;
      return true;
    case 1:
      if (!line.hasMuteControl) {
        DeviceTrace(kTraceWarning, direction == MixerDirection::kSpeaker
                                       ? "it is not possible to mute this speaker line"
                                       : "it is not possible to mute this microphone line");
        return false;
      }
      *controlId = line.muteControlId;
      return true;
    default:
      if (!line.hasOnOffControl) {
        DeviceTrace(kTraceWarning, "no boost control exists for this wave-in line");
        return false;
      }
      *controlId = line.onOffControlId;
      return true;
  }
}

}  // namespace

// Shared path of the volume, mute and boost setters. The lock is held from the lookup of the line
// until the driver has answered, so the mixer number and the control number used in the write
// belong to the same open mixer.
int32_t AudioMixerManager::SetControl(MixerDirection direction, Control control, uint32_t value) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(direction);
  uint32_t controlId = 0;
  // The null test has to come first, as ControlOf takes the line by reference. Both failures have
  // left their own warning, so nothing is traced here.
  if (!line || !ControlOf(*line, static_cast<int>(control), direction, &controlId)) return -1;
  const uint32_t mixerId = SideOf(direction).mixerId;
  // For mute and on/off the figure is reduced to a bool, so 0 switches off and anything else
  // switches on.
  const bool done = control == Control::kVolume
                        ? SetUnsignedControlValue(mixerId, controlId, value)
                        : SetBooleanControlValue(mixerId, controlId, value != 0);
  return done ? 0 : -1;
}

// Mirrors SetControl with the same locking and lookup. On -1 the caller's value is left as it was.
int32_t AudioMixerManager::GetControl(MixerDirection direction, Control control, uint32_t* value) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(direction);
  uint32_t controlId = 0;
  if (!line || !ControlOf(*line, static_cast<int>(control), direction, &controlId)) return -1;
  const uint32_t mixerId = SideOf(direction).mixerId;
  if (control == Control::kVolume) {
    return ReadUnsignedControlValue(mixerId, controlId, value) ? 0 : -1;
  }
  // The switch is read as a bool and handed back as 0 or 1, so callers never see the raw figure of
  // the driver.
  bool enabled = false;
  if (!ReadBooleanControlValue(mixerId, controlId, &enabled)) return -1;
  *value = enabled ? 1 : 0;
  return 0;
}

// Takes no lock itself: DescribeVolume locks while it fills the local description, and picking a
// field from that copy needs no protection. The driver is asked again on each call, as nothing is
// cached.
int32_t AudioMixerManager::VolumeFigure(MixerDirection direction, VolumeBound bound,
                                        uint32_t* value) {
  MIXERCONTROLW description = {};
  // The mixer API checks the size field of the struct it fills, so it must be set before the
  // description is passed down.
  description.cbStruct = sizeof(description);
  if (DescribeVolume(direction, &description) != 0) return -1;
  // One query brings all three figures. For a fader described as 0 to 65535 in 192 steps, kMinimum
  // gives 0, kMaximum 65535 and kSteps 192.
  switch (bound) {
    case VolumeBound::kMinimum:
      *value = description.Bounds.dwMinimum;
      break;
    case VolumeBound::kMaximum:
      *value = description.Bounds.dwMaximum;
      break;
    case VolumeBound::kSteps:
      *value = description.Metrics.cSteps;
      break;
  }
  return 0;
}

// The description belongs to the caller, who must have set its cbStruct. Returns -1 if no mixer is
// open, the line has no volume control or the driver refuses the query.
int32_t AudioMixerManager::DescribeVolume(MixerDirection direction, MIXERCONTROLW* description) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(direction);
  uint32_t controlId = 0;
  if (!line || !ControlOf(*line, static_cast<int>(Control::kVolume), direction, &controlId)) {
    return -1;
  }
  MIXERLINECONTROLSW controls = {};
  controls.cbStruct = sizeof(controls);
  // With MIXER_GETLINECONTROLSF_ONEBYID the control number alone selects what is described, so the
  // line number stays zero. The array then has one element, the caller's description.
  controls.dwControlID = controlId;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof(MIXERCONTROLW);
  controls.pamxctrl = description;
  const MMRESULT result =
      mixerGetLineControlsW(MixerById(SideOf(direction).mixerId), &controls,
                            MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYID);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning,
                "mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID) failed (err=%d)",
                static_cast<int>(result));
    return -1;
  }
  return 0;
}

namespace {

// Writes the answer only after a successful read, so a caller's flag keeps its earlier state on
// failure.
int32_t AnswerBool(int32_t result, uint32_t value, bool& out) {
  if (result == 0) out = value != 0;
  return result;
}

}  // namespace

int32_t AudioMixerManager::SetSpeakerVolume(uint32_t volume) {
  DeviceTrace(kTraceInfo, "AudioMixerManager::SetSpeakerVolume(volume=%u)", volume);
  return SetControl(MixerDirection::kSpeaker, Control::kVolume, volume);
}

int32_t AudioMixerManager::GetSpeakerVolume(uint32_t& volume) {
  return GetControl(MixerDirection::kSpeaker, Control::kVolume, &volume);
}

int32_t AudioMixerManager::GetMaxSpeakerVolume(uint32_t& max) {
  return VolumeFigure(MixerDirection::kSpeaker, VolumeBound::kMaximum, &max);
}

int32_t AudioMixerManager::GetMinSpeakerVolume(uint32_t& min) {
  return VolumeFigure(MixerDirection::kSpeaker, VolumeBound::kMinimum, &min);
}

// The figure is cSteps, the number of steps the driver divides the range into, not the size of one
// step. It goes through a 32-bit local because VolumeFigure writes 32 bits and the caller's
// variable has 16.
int32_t AudioMixerManager::GetSpeakerVolumeStep(uint16_t& step) {
  uint32_t steps = 0;
  if (VolumeFigure(MixerDirection::kSpeaker, VolumeBound::kSteps, &steps) != 0) return -1;
  step = static_cast<uint16_t>(steps);
  return 0;
}

int32_t AudioMixerManager::SetSpeakerMute(bool enable) {
  DeviceTrace(kTraceInfo, "AudioMixerManager::SetSpeakerMute(enable=%u)", enable ? 1u : 0u);
  return SetControl(MixerDirection::kSpeaker, Control::kMute, enable);
}

int32_t AudioMixerManager::GetSpeakerMute(bool& enabled) {
  uint32_t value = 0;
  return AnswerBool(GetControl(MixerDirection::kSpeaker, Control::kMute, &value), value, enabled);
}

// Answers from the flag stored when the line was searched, without asking the driver. A return of
// 0 with false means the line lacks the control; -1 means no mixer is open, and then the flag
// isn't written.
int32_t AudioMixerManager::HasSpeakerVolumeControl(bool& available) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(MixerDirection::kSpeaker);
  if (!line) return -1;
  available = line->hasVolumeControl;
  return 0;
}

int32_t AudioMixerManager::HasSpeakerMuteControl(bool& available) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(MixerDirection::kSpeaker);
  if (!line) return -1;
  available = line->hasMuteControl;
  return 0;
}

// The figure is in the driver's own units, between the bounds that GetMinMicrophoneVolume and
// MaxMicrophoneVolume report, and isn't scaled here.
int32_t AudioMixerManager::SetMicrophoneVolume(uint32_t volume) {
  return SetControl(MixerDirection::kMicrophone, Control::kVolume, volume);
}

int32_t AudioMixerManager::GetMicrophoneVolume(uint32_t& volume) {
  return GetControl(MixerDirection::kMicrophone, Control::kVolume, &volume);
}

int32_t AudioMixerManager::MaxMicrophoneVolume(uint32_t& max) {
  AddTrace(kTraceStream, kTraceAudioDevice, 0, "%s", "kro::AudioMixerManager::MaxMicrophoneVolume");
  return VolumeFigure(MixerDirection::kMicrophone, VolumeBound::kMaximum, &max);
}

int32_t AudioMixerManager::GetMinMicrophoneVolume(uint32_t& min) {
  return VolumeFigure(MixerDirection::kMicrophone, VolumeBound::kMinimum, &min);
}

int32_t AudioMixerManager::GetMicrophoneVolumeStep(uint16_t& step) {
  uint32_t steps = 0;
  if (VolumeFigure(MixerDirection::kMicrophone, VolumeBound::kSteps, &steps) != 0) return -1;
  step = static_cast<uint16_t>(steps);
  return 0;
}

int32_t AudioMixerManager::SetMicrophoneMute(bool enable) {
  DeviceTrace(kTraceInfo, "AudioMixerManager::SetMicrophoneMute(enable=%u)", enable ? 1u : 0u);
  return SetControl(MixerDirection::kMicrophone, Control::kMute, enable);
}

int32_t AudioMixerManager::GetMicrophoneMute(bool& enabled) {
  uint32_t value = 0;
  return AnswerBool(GetControl(MixerDirection::kMicrophone, Control::kMute, &value), value,
                    enabled);
}

// Boost has no control type of its own in this code: it is the on/off control that the search of
// the microphone line stored, which may be an ONOFF, a LOUDNESS or, for master controls, a BOOLEAN
// control.
int32_t AudioMixerManager::SetMicrophoneBoost(bool enable) {
  DeviceTrace(kTraceInfo, "AudioMixerManager::SetMicrophoneBoost(enable=%u)", enable ? 1u : 0u);
  return SetControl(MixerDirection::kMicrophone, Control::kOnOff, enable);
}

int32_t AudioMixerManager::GetMicrophoneBoost(bool& enabled) {
  uint32_t value = 0;
  return AnswerBool(GetControl(MixerDirection::kMicrophone, Control::kOnOff, &value), value,
                    enabled);
}

int32_t AudioMixerManager::HasMicrophoneVolumeControl(bool& available) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(MixerDirection::kMicrophone);
  if (!line) return -1;
  available = line->hasVolumeControl;
  return 0;
}

int32_t AudioMixerManager::HasMicrophoneMuteControl(bool& available) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(MixerDirection::kMicrophone);
  if (!line) return -1;
  available = line->hasMuteControl;
  return 0;
}

// False here predicts that SetMicrophoneBoost will return -1 for the same line, as both go by
// hasOnOffControl.
int32_t AudioMixerManager::HasMicrophoneBoostControl(bool& available) {
  CritSectionGuard guard(*_mixerLock);
  const MixerLineEntry* line = OpenLine(MixerDirection::kMicrophone);
  if (!line) return -1;
  available = line->hasOnOffControl;
  return 0;
}

}  // namespace kro::wave
