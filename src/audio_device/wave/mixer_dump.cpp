// The diagnostic dump of every mixer, line and control, written once per device initialisation.
#include <cstdio>
#include <vector>

#include "audio_device/wave/mixer_api.h"
#include "audio_device/wave/mixer_manager.h"
#include "base/trace.h"

namespace kro::wave {
namespace {

// The first argument is a printf format even when no values follow. The separators below are
// passed that way and must therefore stay free of percent signs.
void Info(const char* format, auto... args) {
  // NOLINTNEXTLINE(clang-diagnostic-format-security): callers pass literal formats
  AddTrace(kTraceInfo, kTraceAudioDevice, 0, format, args...);
}

// Four separators show the nesting in a flat trace: this one frames the header of a mixer, dashes
// set off the parts of a line, the solid line closes a line's description, and dots frame the
// current value of a control.
constexpr const char* kRule = "===============================================================";
constexpr const char* kDashes = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -";
constexpr const char* kLine = "---------------------------------------------------------------";
constexpr const char* kDots = "...............................................................";

// Pairs a value with its text, for values too scattered to serve as an array index.
struct Named {
  uint32_t value;
  const char* name;
};

// Searched from start to end by ControlTypeName, so the order is free. Each constant combines
// class, units and a running number; the printed name gets its CONTROLTYPE_ prefix from the format
// in DumpControls.
constexpr Named kControlTypes[] = {
    {MIXERCONTROL_CONTROLTYPE_CUSTOM, "CUSTOM"},
    {MIXERCONTROL_CONTROLTYPE_BOOLEANMETER, "BOOLEANMETER"},
    {MIXERCONTROL_CONTROLTYPE_SIGNEDMETER, "SIGNEDMETER"},
    {MIXERCONTROL_CONTROLTYPE_PEAKMETER, "PEAKMETER"},
    {MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER, "UNSIGNEDMETER"},
    {MIXERCONTROL_CONTROLTYPE_BOOLEAN, "BOOLEAN"},
    {MIXERCONTROL_CONTROLTYPE_ONOFF, "ONOFF"},
    {MIXERCONTROL_CONTROLTYPE_MUTE, "MUTE"},
    {MIXERCONTROL_CONTROLTYPE_MONO, "MONO"},
    {MIXERCONTROL_CONTROLTYPE_LOUDNESS, "LOUDNESS"},
    {MIXERCONTROL_CONTROLTYPE_STEREOENH, "STEREOENH"},
    {MIXERCONTROL_CONTROLTYPE_BASS_BOOST, "BASS_BOOST"},
    {MIXERCONTROL_CONTROLTYPE_BUTTON, "BUTTON"},
    {MIXERCONTROL_CONTROLTYPE_SIGNED, "SIGNED"},
    {MIXERCONTROL_CONTROLTYPE_UNSIGNED, "UNSIGNED"},
    {MIXERCONTROL_CONTROLTYPE_DECIBELS, "DECIBELS"},
    {MIXERCONTROL_CONTROLTYPE_PERCENT, "PERCENT"},
    {MIXERCONTROL_CONTROLTYPE_SLIDER, "SLIDER"},
    {MIXERCONTROL_CONTROLTYPE_PAN, "PAN"},
    {MIXERCONTROL_CONTROLTYPE_QSOUNDPAN, "QSOUNDPAN"},
    {MIXERCONTROL_CONTROLTYPE_FADER, "FADER"},
    {MIXERCONTROL_CONTROLTYPE_VOLUME, "VOLUME"},
    {MIXERCONTROL_CONTROLTYPE_BASS, "BASS"},
    {MIXERCONTROL_CONTROLTYPE_TREBLE, "TREBLE"},
    {MIXERCONTROL_CONTROLTYPE_EQUALIZER, "EQUALIZER"},
    {MIXERCONTROL_CONTROLTYPE_MICROTIME, "MICROTIME"},
    {MIXERCONTROL_CONTROLTYPE_MILLITIME, "MILLITIME"},
    {MIXERCONTROL_CONTROLTYPE_SINGLESELECT, "SINGLESELECT"},
    {MIXERCONTROL_CONTROLTYPE_MUX, "MUX"},
    {MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT, "MULTIPLESELECT"},
    {MIXERCONTROL_CONTROLTYPE_MIXER, "MIXER"},
};

// In this table and the three after it the position is the value, so the entries must keep the
// numeric order of the Windows constants. An entry inserted or dropped in the middle would shift
// every name behind it.
constexpr const char* kDestinationTypes[] = {"DST_UNDEFINED", "DST_DIGITAL",  "DST_LINE",
                                             "DST_MONITOR",   "DST_SPEAKERS", "DST_HEADPHONES",
                                             "DST_TELEPHONE", "DST_WAVEIN",   "DST_VOICEIN"};
// Indexed by the distance from MIXERLINE_COMPONENTTYPE_SRC_FIRST, not by the raw component type.
constexpr const char* kSourceTypes[] = {"SRC_UNDEFINED",  "SRC_DIGITAL",     "SRC_LINE",
                                        "SRC_MICROPHONE", "SRC_SYNTHESIZER", "SRC_COMPACTDISC",
                                        "SRC_TELEPHONE",  "SRC_PCSPEAKER",   "SRC_WAVEOUT",
                                        "SRC_AUXILIARY",  "SRC_ANALOG"};
constexpr const char* kTargetTypes[] = {"UNDEFINED", "WAVEOUT", "WAVEIN", "MIDIOUT", "MIDIIN"};
// Indexed by the top four bits of a control type, which hold its class.
constexpr const char* kClasses[] = {"CT_CLASS_CUSTOM", "CT_CLASS_METER",  "CT_CLASS_SWITCH",
                                    "CT_CLASS_NUMBER", "CT_CLASS_SLIDER", "CT_CLASS_FADER",
                                    "CT_CLASS_TIME",   "CT_CLASS_LIST"};

// The array length is deduced from the argument, so the bound follows the table when entries are
// added. Drivers supply the index, and one past the end gives "INVALID" instead of a read beyond
// the array.
template <size_t N>
const char* NameAt(const char* const (&names)[N], uint32_t index) {
  return index < N ? names[index] : "INVALID";
}

// Destination types count up from 0 and source types from 0x1000. Type 4 thus gives DST_SPEAKERS,
// while 0x1003 becomes index 3 of the source table, SRC_MICROPHONE. The comparison must come
// first, as the subtraction would wrap around for a destination.
const char* ComponentName(uint32_t type) {
  if (type < MIXERLINE_COMPONENTTYPE_SRC_FIRST) return NameAt(kDestinationTypes, type);
  return NameAt(kSourceTypes, type - MIXERLINE_COMPONENTTYPE_SRC_FIRST);
}

// Compares the whole flag word, not single bits: 0x80000001 is the source bit together with the
// active bit. A combination that isn't listed is shown as "INVALID", and the raw number printed
// beside it by DumpLine still tells which bits were set.
const char* StatusName(uint32_t status) {
  switch (status) {
    case 0x1:
      return "ACTIVE DESTINATION";
    case 0x8000:
      return "DISCONNECTED";
    case 0x80000000:
      return "INACTIVE SOURCE";
    case 0x80000001:
      return "ACTIVE SOURCE";
    default:
      return "INVALID";
  }
}

// Null means an unknown type; DumpControls tests for it, since passing null to a %s format is
// undefined.
const char* ControlTypeName(uint32_t type) {
  for (const Named& entry : kControlTypes) {
    if (entry.value == type) return entry.name;
  }
  return nullptr;
}

// The label is itself a format and must contain exactly one %s, which receives the converted text.
void Name(const char* label, const wchar_t* text) {
  // Large enough for the longest name used here: a full name has at most 64 UTF-16 units including
  // the terminator, and at three UTF-8 bytes for each that makes 192.
  char utf8[256];
  WideToUtf8(text, utf8, sizeof(utf8));
  Info(label, utf8);
}

// The target describes the wave or MIDI device behind the line, whereas the ids in the header of
// EnumerateAll describe the mixer itself.
void DumpTarget(const MIXERLINEW& line) {
  Info(kDashes);
  Info("media device type      : 0x%x (%s)", static_cast<unsigned>(line.Target.dwType),
       NameAt(kTargetTypes, line.Target.dwType));
  Info("target device ID       : %lu", line.Target.dwDeviceID);
  Info("manufacturer ID        : %u", line.Target.wMid);
  Info("product ID             : %u", line.Target.wPid);
  Info("driver version         : %u", line.Target.vDriverVersion);
  Name("product name           : %s", line.Target.szPname);
}

// Shows the current value of one control. It only reads, so a dump leaves the user's settings as
// they are.
void DumpValue(uint32_t mixer, const MIXERCONTROLW& control) {
  // The units sit in bits 16 to 23 of the control type. For a volume control, 0x50030001, the mask
  // leaves 0x00030000, which is the unsigned kind.
  const uint32_t units = control.dwControlType & MIXERCONTROL_CT_UNITS_MASK;
  const bool isSigned =
      units == MIXERCONTROL_CT_UNITS_SIGNED || units == MIXERCONTROL_CT_UNITS_DECIBELS;
  const bool isBoolean = units == MIXERCONTROL_CT_UNITS_BOOLEAN;
  const bool isUnsigned =
      units == MIXERCONTROL_CT_UNITS_UNSIGNED || units == MIXERCONTROL_CT_UNITS_PERCENT;
  // Custom and time units have no format below, so their controls are skipped before the driver is
  // asked.
  if (!isSigned && !isBoolean && !isUnsigned) return;
  uint32_t items = control.cMultipleItems;
  // The item count comes from the driver while the buffer has a fixed size. Without this limit a
  // long selection list would make the mixer write past the end of values.
  if (items > kMaxMuxItems) {
    AddTrace(kTraceWarning, kTraceAudioDevice, 0, "cMultipleItems > %d", kMaxMuxItems);
    items = kMaxMuxItems;
  }
  // A control without multiple items reports 0 but still has one value. The API must be given that
  // 0, while the print loop needs 1, hence two variables.
  const uint32_t count = items == 0 ? 1 : items;
  // One buffer serves the three kinds, because signed, unsigned and boolean details are each a
  // single 32-bit member. The kind matters only when the values are printed.
  LONG values[kMaxMuxItems] = {};
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof(details);
  details.dwControlID = control.dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = items;
  details.cbDetails = sizeof(LONG);
  details.paDetails = values;
  const MMRESULT result = mixerGetControlDetailsW(
      MixerById(mixer), &details, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (result != MMSYSERR_NOERROR) {
    AddTrace(kTraceWarning, kTraceAudioDevice, 0,
             "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
             static_cast<int>(result));
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (isSigned) {
      Info("signed value           : %d", static_cast<int>(values[i]));
    } else if (isBoolean) {
      Info("boolean value          : %u", static_cast<unsigned>(values[i]));
    } else {
      Info("unsigned value         : %u", static_cast<unsigned>(values[i]));
    }
  }
}

// Prints the controls of one line, destination or source. A line without controls returns before
// the query, and a failed query leaves out this line's controls without stopping the dump.
void DumpControls(uint32_t mixer, const MIXERLINEW& line) {
  if (line.cControls == 0) return;
  std::vector<MIXERCONTROLW> controls;
  if (!ReadRawControls(mixer, line.dwLineID, line.cControls, &controls)) return;
  for (uint32_t c = 0; c < controls.size(); ++c) {
    const MIXERCONTROLW& control = controls[c];
    const uint32_t type = control.dwControlType;
    const char* typeName = ControlTypeName(type);
    // This number is just the position in the list. The dwControlID printed next is the one that
    // the mixer calls take and that the manager stores.
    Info(" >> Control ID %u:", c);
    Info("dwControlID            : %u (unique)", static_cast<unsigned>(control.dwControlID));
    // Shifting by 28 leaves the class: 0x50030001 gives 5, CT_CLASS_FADER.
    Info("class type             : 0x%x (%s)", static_cast<unsigned>(type),
         NameAt(kClasses, type >> 28));
    if (typeName) {
      Info("control type           : 0x%x (CONTROLTYPE_%s)", static_cast<unsigned>(type), typeName);
    } else {
      Info("control type           : 0x%x (INVALID)", static_cast<unsigned>(type));
    }
    const uint32_t flags = control.fdwControl;
    Info("control support flags  : 0x%x %s%s%s", static_cast<unsigned>(flags),
         (flags & MIXERCONTROL_CONTROLF_DISABLED) ? "(CONTROLF_DISABLED)" : "",
         (flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? "(CONTROLF_MULTIPLE)" : "",
         (flags & MIXERCONTROL_CONTROLF_UNIFORM) ? "(CONTROLF_UNIFORM)" : "");
    Info("cMultipleItems         : %u", static_cast<unsigned>(control.cMultipleItems));
    Name("short name             : %s", control.szShortName);
    Name("full name              : %s", control.szName);
    const uint32_t units = type & MIXERCONTROL_CT_UNITS_MASK;
    // Bounds is a union, so the units decide which pair of members is meaningful. A minimum of -1
    // read through the unsigned pair would show as 4294967295.
    if (units == MIXERCONTROL_CT_UNITS_SIGNED || units == MIXERCONTROL_CT_UNITS_DECIBELS) {
      Info("min signed value       : %d", static_cast<int>(control.Bounds.lMinimum));
      Info("max signed value       : %d", static_cast<int>(control.Bounds.lMaximum));
    } else if (units == MIXERCONTROL_CT_UNITS_UNSIGNED || units == MIXERCONTROL_CT_UNITS_BOOLEAN ||
               units == MIXERCONTROL_CT_UNITS_PERCENT) {
      Info("min unsigned value     : %u", static_cast<unsigned>(control.Bounds.dwMinimum));
      Info("max unsigned value     : %u", static_cast<unsigned>(control.Bounds.dwMaximum));
    }
    // Metrics is a union as well; for a custom control it holds the size of the custom data, not a
    // number of steps.
    if (type != MIXERCONTROL_CONTROLTYPE_CUSTOM) {
      Info("cSteps                 : %u", static_cast<unsigned>(control.Metrics.cSteps));
    }
    Info(kDots);
    DumpValue(mixer, control);
    Info(kDots);
  }
}

// The flag says which indexes count: a destination is named by dwDestination alone, a source by
// dwSource within its destination. Channels, source count and short name are printed for
// destinations only.
void DumpLine(const MIXERLINEW& line, bool destination) {
  if (destination) {
    Info("> Destination Line ID %u:", static_cast<unsigned>(line.dwDestination));
    Info(kDashes);
    Info("destination line index : %u", static_cast<unsigned>(line.dwDestination));
  } else {
    Info(" >> Source Line ID %u:", static_cast<unsigned>(line.dwSource));
    Info("destination line index : %u", static_cast<unsigned>(line.dwDestination));
    Info("dwSource               : %u", static_cast<unsigned>(line.dwSource));
  }
  Info("dwLineID               : %lu (unique)", line.dwLineID);
  Info("status & support flags : 0x%x (%s)", static_cast<unsigned>(line.fdwLine),
       StatusName(line.fdwLine));
  TraceComponentType(line.dwComponentType);
  if (destination) {
    Info("count of channels      : %u", static_cast<unsigned>(line.cChannels));
    Info("# audio source lines   : %u (+)", static_cast<unsigned>(line.cConnections));
  }
  Info("# controls             : %u (*)", static_cast<unsigned>(line.cControls));
  if (destination) Name("short name             : %s", line.szShortName);
  Name("full name              : %s", line.szName);
  DumpTarget(line);
  Info(kLine);
}

}  // namespace

// Walks mixers, then destinations, then the sources of each destination. What can't be read is
// skipped, and the result is 0 in every case, so a faulty driver can't make the caller's
// initialisation fail through this dump. The manager's lock and stored lines aren't used.
int32_t AudioMixerManager::EnumerateAll() {
  Info("%s", "kro::AudioMixerManager::EnumerateAll");
  const uint32_t count = mixerGetNumDevs();
  Info("#mixer devices: %u", count);
  for (uint32_t mixer = 0; mixer < count; ++mixer) {
    MIXERCAPSW caps = {};
    const MMRESULT result = mixerGetDevCapsW(mixer, &caps, sizeof(caps));
    if (result != MMSYSERR_NOERROR) {
      AddTrace(kTraceWarning, kTraceAudioDevice, 0, "mixerGetDevCaps() failed (err=%d)",
               static_cast<int>(result));
      continue;
    }
    // A mixer without destinations has no lines to walk, so it is reported and the next one is
    // tried.
    if (caps.cDestinations == 0) {
      AddTrace(kTraceError, kTraceAudioDevice, 0, "invalid number of mixer destinations");
      continue;
    }
    Info(kRule);
    Info("Mixer ID %u:", mixer);
    Info("manufacturer ID      : %u", caps.wMid);
    Info("product ID           : %u", caps.wPid);
    Info("version of driver    : %u", caps.vDriverVersion);
    Name("product name         : %s", caps.szPname);
    Info("misc. support bits   : %u", static_cast<unsigned>(caps.fdwSupport));
    Info("count of destinations: %u (+)", static_cast<unsigned>(caps.cDestinations));
    Info(kRule);
    for (uint32_t d = 0; d < caps.cDestinations; ++d) {
      MIXERLINEW destination;
      // The -1 asks for the destination itself, where a number from 0 up asks for one of its
      // sources. On failure the struct may be unset, so the destination is skipped along with its
      // sources.
      if (!ReadRawLine(mixer, d, -1, &destination)) continue;
      DumpLine(destination, true);
      DumpControls(mixer, destination);
      // With two destinations of three and one connections, the dump shows six lines: two
      // destinations and four sources, each source right after the destination it feeds.
      for (uint32_t s = 0; s < destination.cConnections; ++s) {
        MIXERLINEW source;
        if (!ReadRawLine(mixer, d, static_cast<int>(s), &source)) continue;
        DumpLine(source, false);
        DumpControls(mixer, source);
      }
    }
  }
  return 0;
}

// Kept outside the unnamed namespace because the search for the microphone line also calls it, to
// show what kind of source it found in place of a microphone.
void TraceComponentType(uint32_t type) {
  Info("component type         : 0x%x (%s)", static_cast<unsigned>(type), ComponentName(type));
}

}  // namespace kro::wave
