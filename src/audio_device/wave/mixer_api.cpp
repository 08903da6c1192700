#include "audio_device/wave/mixer_api.h"

#include "base/trace.h"

namespace kro::wave {

bool ReadRawLine(uint32_t mixer, uint32_t destination, int source, MIXERLINEW* line) {
  *line = {};
  line->cbStruct = sizeof(*line);
  line->dwDestination = destination;
  line->dwSource = source < 0 ? 0 : static_cast<DWORD>(source);
  const DWORD which = source < 0 ? MIXER_GETLINEINFOF_DESTINATION : MIXER_GETLINEINFOF_SOURCE;
  const MMRESULT result = mixerGetLineInfoW(MixerById(mixer), line, MIXER_OBJECTF_MIXER | which);
  if (result == MMSYSERR_NOERROR) return true;
  AddTrace(kTraceWarning, kTraceAudioDevice, 0,
           source < 0 ? "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION) failed (err=%d)"
                      : "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)",
           static_cast<int>(result));
  return false;
}

bool ReadRawControls(uint32_t mixer, uint32_t lineId, uint32_t count,
                     std::vector<MIXERCONTROLW>* controls) {
  if (count > kMaxDeclaredControls) return false;
  controls->assign(count, MIXERCONTROLW{});
  MIXERLINECONTROLSW request = {};
  request.cbStruct = sizeof(request);
  request.dwLineID = lineId;
  request.cControls = count;
  request.cbmxctrl = sizeof(MIXERCONTROLW);
  request.pamxctrl = controls->data();
  const MMRESULT result = mixerGetLineControlsW(MixerById(mixer), &request,
                                                MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ALL);
  if (result == MMSYSERR_NOERROR) return true;
  AddTrace(kTraceWarning, kTraceAudioDevice, 0,
           "mixerGetLineControls(MIXER_GETLINECONTROLSF_ALL) failed  (err=%d)",
           static_cast<int>(result));
  return false;
}

}  // namespace kro::wave
