// The mixer API behind MixerReader.
#include <vector>

#include "audio_device/wave/mixer_api.h"
#include "audio_device/wave/mixer_lines.h"
#include "audio_device/wave/mixer_manager.h"
#include "base/trace.h"

namespace kro::wave {
namespace {

void Describe(const MIXERLINEW& raw, MixerLine* line) {
  line->lineId = raw.dwLineID;
  line->componentType = raw.dwComponentType;
  line->status = raw.fdwLine;
  line->connections = raw.cConnections;
  line->controls = raw.cControls;
  // szName holds at most 63 characters and a terminator. At up to 3 UTF-8 bytes each that is 190
  // bytes, so the text fits the 256 of name.
  WideToUtf8(raw.szName, line->name, sizeof(line->name));
}

// Final and never deleted through the interface.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class SystemReader final : public MixerReader {
 public:
  uint32_t MixerCount() override { return mixerGetNumDevs(); }

  // name must have room for kMixerNameCapacity bytes. On failure neither output is written.
  bool ReadCaps(uint32_t mixer, uint32_t* destinations, char* name) override {
    MIXERCAPSW caps = {};
    const MMRESULT result = mixerGetDevCapsW(mixer, &caps, sizeof(caps));
    if (result != MMSYSERR_NOERROR) {
      AddTrace(kTraceWarning, kTraceAudioDevice, 0, "mixerGetDevCaps() failed (err=%d)",
               static_cast<int>(result));
      return false;
    }
    *destinations = caps.cDestinations;
    WideToUtf8(caps.szPname, name, kMixerNameCapacity);
    return true;
  }

  bool ReadDestination(uint32_t mixer, uint32_t destination, MixerLine* line) override {
    MIXERLINEW raw;
    // Source -1 stands for the destination line itself; ReadSource passes a real source number in
    // the same place. raw is uninitialised and is described only after a successful read, so line
    // keeps its old content on failure.
    if (!ReadRawLine(mixer, destination, -1, &raw)) return false;
    Describe(raw, line);
    return true;
  }

  bool ReadSource(uint32_t mixer, uint32_t destination, uint32_t source, MixerLine* line) override {
    MIXERLINEW raw;
    if (!ReadRawLine(mixer, destination, static_cast<int>(source), &raw)) return false;
    Describe(raw, line);
    return true;
  }

  // Reads every control the line declares (the API takes all or none) and keeps the first
  // capacity of them.
  int ReadControls(uint32_t mixer, const MixerLine& line, MixerControl* out,
                   int capacity) override {
    // A line without controls gives the same -1 as a failed read, so callers never get 0 for it.
    if (line.controls == 0) return -1;
    std::vector<MIXERCONTROLW> raw;
    if (!ReadRawControls(mixer, line.lineId, line.controls, &raw)) return -1;
    // With 25 controls and a capacity of 20, the first 20 are converted and 20 is returned; the
    // caller gets no sign of the other 5.
    const int count =
        static_cast<int>(raw.size()) < capacity ? static_cast<int>(raw.size()) : capacity;
    for (int i = 0; i < count; ++i) {
      out[i].controlId = raw[i].dwControlID;
      out[i].type = raw[i].dwControlType;
      out[i].multipleItems = raw[i].cMultipleItems;
      WideToUtf8(raw[i].szName, out[i].name, sizeof(out[i].name));
    }
    return count;
  }

  bool ReadMuxValues(uint32_t mixer, uint32_t controlId, uint32_t items, int32_t* values) override {
    MIXERCONTROLDETAILS_BOOLEAN raw[kMaxMuxItems] = {};
    MIXERCONTROLDETAILS details = {};
    details.cbStruct = sizeof(details);
    details.dwControlID = controlId;
    // One channel asks for a single set of values that applies to the line as a whole.
    details.cChannels = 1;
    details.cMultipleItems = items;
    // The size of one item, not of the whole array; the API multiplies it by the item count
    // itself.
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    details.paDetails = raw;
    // The mixer is named by its number, as MIXER_OBJECTF_MIXER says, so no open mixer handle is
    // needed.
    const MMRESULT result = mixerGetControlDetailsW(
        MixerById(mixer), &details, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    if (result != MMSYSERR_NOERROR) {
      AddTrace(kTraceWarning, kTraceAudioDevice, 0,
               "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               static_cast<int>(result));
      return false;
    }
    for (uint32_t i = 0; i < items && i < kMaxMuxItems; ++i) values[i] = raw[i].fValue;
    return true;
  }
};

}  // namespace

MixerReader& SystemMixerReader() {
  // Built on the first call and shared by every caller; it holds no data of its own.
  static SystemReader reader;
  return reader;
}

}  // namespace kro::wave
