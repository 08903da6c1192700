// Volumes and mutes of the Core Audio device on a scale of 0 to 255: the speaker's is the
// session volume of this process on the render endpoint, the microphone's and both mutes are
// endpoint-wide.
#include "audio_device/core_audio/audio_device_core.h"
#include "base/trace.h"

namespace kro {
namespace {

// Opens a volume control per direction, then serves levels, scale limits and mutes for it.
// InitSpeaker and InitMicrophone refetch the endpoint and store a control plus an initialized
// flag; the volume calls work through that stored control, while the support checks and the mutes
// open a temporary one on the selected endpoint. The selection and flags are changed under
// _critSect, the stored controls under _volumeCritSect. Where both locks are held together,
// _critSect comes first, and a new method that nests them must keep that order.
constexpr uint32_t kMaxVolume = 255;

// The fraction is cut off, not rounded: 1.0 gives 255, and 0.5 gives 127.5 and so 127.
uint32_t ToVolume(float scalar) {
  return static_cast<uint32_t>(scalar * 255.0);
}

}  // namespace

// The endpoint of a direction fetched afresh by its index or selector, so that a default
// selection follows whatever device holds the role now; null when the direction runs or the
// selection is gone.
ComPtr<IMMDevice> AudioDeviceWindowsCore::RefetchEndpoint(Flow flow) {
  const bool render = flow == Flow::kRender;
  // A reference to the member, so the fetch below replaces the device's own selection; callers
  // hold _critSect for this.
  ComPtr<IMMDevice>& selected = render ? _ptrDeviceOut : _ptrDeviceIn;
  // A running direction keeps its selection untouched, and the null answer makes the Init call
  // fail.
  if ((render ? _playing : _recording) || !selected) return nullptr;
  if (render ? _usingOutputDeviceIndex : _usingInputDeviceIndex) {
    const int count = render ? GetPlayoutDeviceCount() : GetRecordingDeviceCount();
    // With two devices, indexes 0 and 1 pass and 2 is refused. A refusal here leaves the old
    // selection in place.
    if ((render ? _outputDeviceIndex : _inputDeviceIndex) > count - 1) {
      AddTrace(kTraceError, kTraceAudioDevice, _traceId,
               "current device selection is invalid => unable to initialize");
      return nullptr;
    }
  }
  // A failed fetch clears the selection too. The volume and mute calls then return -1 because they
  // test the selection beside the flag, even if an earlier control is still stored.
  selected = FetchEndpoint(flow);
  if (!selected) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId,
             render ? "failed to initialize the rendering enpoint device"
                    : "failed to initialize the capturing enpoint device");
  }
  return selected;
}

// Open the control of the selected endpoint; the new control replaces the old one only once it
// is there, and never while the direction runs.
int32_t AudioDeviceWindowsCore::InitSpeaker() {
  CritSectionGuard guard(*_critSect);
  ComPtr<IMMDevice> endpoint = RefetchEndpoint(Flow::kRender);
  if (!endpoint) return -1;
  ComPtr<IAudioSessionManager> manager;
  if (FAILED(endpoint->Activate(__uuidof(IAudioSessionManager), CLSCTX_ALL, nullptr,
                                manager.PutVoid())) ||
      !manager) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId, "  failed to initialize the render manager");
    return -1;
  }
  ComPtr<ISimpleAudioVolume> volume;
  // The null session id and FALSE select this process's default session, so other applications
  // keep their own levels.
  if (FAILED(manager->GetSimpleAudioVolume(nullptr, FALSE, volume.Put())) || !volume) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId,
             "  failed to initialize the render simple volume");
    return -1;
  }
  // Nested inside the state lock, since the volume calls use the stored control under this lock
  // alone. The flag below belongs to the state lock, under which those calls read it.
  CritSectionGuard volumeGuard(*_volumeCritSect);
  _ptrRenderSimpleVolume = volume;
  _speakerIsInitialized = true;
  return 0;
}

// Follows the same steps as InitSpeaker, but the endpoint volume is activated directly, without a
// session manager, because the microphone level belongs to the endpoint and not to a session.
int32_t AudioDeviceWindowsCore::InitMicrophone() {
  CritSectionGuard guard(*_critSect);
  ComPtr<IMMDevice> endpoint = RefetchEndpoint(Flow::kCapture);
  if (!endpoint) return -1;
  ComPtr<IAudioEndpointVolume> volume;
  if (FAILED(endpoint->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                volume.PutVoid())) ||
      !volume) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId, "  failed to initialize the capture volume");
    return -1;
  }
  CritSectionGuard volumeGuard(*_volumeCritSect);
  _ptrCaptureVolume = volume;
  _microphoneIsInitialized = true;
  return 0;
}

namespace {

// A temporary control of an endpoint, for the checks and the mutes.
template <typename Control>
HRESULT ActivateControl(IMMDevice* endpoint, ComPtr<Control>* control) {
  // The type of the caller's pointer picks the interface that is requested, so the two cannot
  // disagree.
  return endpoint->Activate(__uuidof(Control), CLSCTX_ALL, nullptr, control->PutVoid());
}

}  // namespace

// Needs a selected endpoint but no earlier InitSpeaker. A control that cannot be opened is a
// failure, -1, and leaves the answer unset; one that opens but cannot be read is a success with
// available false.
int32_t AudioDeviceWindowsCore::SpeakerVolumeSupported(bool& available) {
  CritSectionGuard guard(*_critSect);
  if (!_ptrDeviceOut) return -1;
  ComPtr<IAudioSessionManager> manager;
  HRESULT hr = ActivateControl(_ptrDeviceOut.Get(), &manager);
  ComPtr<ISimpleAudioVolume> volume;
  if (SUCCEEDED(hr)) hr = manager->GetSimpleAudioVolume(nullptr, FALSE, volume.Put());
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  float level = 0;
  // Only whether the read succeeds matters; the level itself is dropped.
  available = SUCCEEDED(volume->GetMasterVolume(&level));
  return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolumeSupported(bool& available) {
  CritSectionGuard guard(*_critSect);
  if (!_ptrDeviceIn) return -1;
  ComPtr<IAudioEndpointVolume> volume;
  if (const HRESULT hr = ActivateControl(_ptrDeviceIn.Get(), &volume); FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  float level = 0;
  available = SUCCEEDED(volume->GetMasterVolumeLevelScalar(&level));
  return 0;
}

int32_t AudioDeviceWindowsCore::SetSpeakerVolume(uint32_t volume) {
  {
    // The state lock is released at the end of this block, before the platform call, so the stream
    // threads, which take it for every buffer, do not wait on a volume change.
    CritSectionGuard guard(*_critSect);
    if (!_speakerIsInitialized || !_ptrDeviceOut || volume > kMaxVolume) return -1;
  }
  CritSectionGuard volumeGuard(*_volumeCritSect);
  // Checked under the control's own lock, because the state lock of the first check is no longer
  // held.
  if (!_ptrRenderSimpleVolume) return -1;
  // Maps the scale to 0.0 to 1.0: 0 is silent, 51 becomes 0.2 and 255 becomes 1.0.
  const HRESULT hr =
      _ptrRenderSimpleVolume->SetMasterVolume(static_cast<float>(volume) / 255.0f, nullptr);
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsCore::GetSpeakerVolume(uint32_t& volume) {
  {
    CritSectionGuard guard(*_critSect);
    if (!_speakerIsInitialized || !_ptrDeviceOut) return -1;
  }
  CritSectionGuard volumeGuard(*_volumeCritSect);
  float level = 0;
  // A missing control is turned into an error code so that it takes the same logged path as a
  // platform failure; the caller's volume is then left as it was.
  const HRESULT hr =
      _ptrRenderSimpleVolume ? _ptrRenderSimpleVolume->GetMasterVolume(&level) : E_POINTER;
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  volume = ToVolume(level);
  return 0;
}

// The platform's refusal is the caller's failure too, so that gain control learns of it.
int32_t AudioDeviceWindowsCore::SetMicrophoneVolume(uint32_t volume) {
  // Traced before the checks, so refused requests show up as well.
  AddTrace(kTraceStream, kTraceAudioDevice, _traceId,
           "AudioDeviceWindowsCore::SetMicrophoneVolume(volume=%u)", volume);
  {
    CritSectionGuard guard(*_critSect);
    if (!_microphoneIsInitialized || !_ptrDeviceIn || volume > kMaxVolume) return -1;
  }
  CritSectionGuard volumeGuard(*_volumeCritSect);
  const HRESULT hr = _ptrCaptureVolume ? _ptrCaptureVolume->SetMasterVolumeLevelScalar(
                                             static_cast<float>(volume) / 255.0f, nullptr)
                                       : E_POINTER;
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsCore::GetMicrophoneVolume(uint32_t& volume) {
  {
    CritSectionGuard guard(*_critSect);
    if (!_microphoneIsInitialized || !_ptrDeviceIn) return -1;
  }
  // From here on a failed read leaves 0 with the caller, whereas the checks above return with the
  // value untouched.
  volume = 0;
  CritSectionGuard volumeGuard(*_volumeCritSect);
  float level = 0;
  const HRESULT hr =
      _ptrCaptureVolume ? _ptrCaptureVolume->GetMasterVolumeLevelScalar(&level) : E_POINTER;
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  volume = ToVolume(level);
  return 0;
}

// The fixed scale, offered once the direction's control is open.
int32_t AudioDeviceWindowsCore::ScaleFigure(Flow flow, uint32_t figure, uint32_t* out) const {
  // Until the direction's Init call has succeeded the answer is -1 and the output is not written.
  if (!(flow == Flow::kRender ? _speakerIsInitialized : _microphoneIsInitialized)) return -1;
  *out = figure;
  return 0;
}

int32_t AudioDeviceWindowsCore::GetMaxSpeakerVolume(uint32_t& max) {
  return ScaleFigure(Flow::kRender, kMaxVolume, &max);
}
int32_t AudioDeviceWindowsCore::GetMinSpeakerVolume(uint32_t& min) {
  return ScaleFigure(Flow::kRender, 0, &min);
}
int32_t AudioDeviceWindowsCore::MaxMicrophoneVolume(uint32_t& max) {
  return ScaleFigure(Flow::kCapture, kMaxVolume, &max);
}
int32_t AudioDeviceWindowsCore::GetMinMicrophoneVolume(uint32_t& min) {
  return ScaleFigure(Flow::kCapture, 0, &min);
}

int32_t AudioDeviceWindowsCore::GetSpeakerVolumeStep(uint16_t& step) {
  // The shared helper writes 32 bits, so the figure passes through a local before it is narrowed
  // to the caller's 16.
  uint32_t one = 0;
  if (ScaleFigure(Flow::kRender, 1, &one) != 0) return -1;
  step = static_cast<uint16_t>(one);
  return 0;
}

int32_t AudioDeviceWindowsCore::GetMicrophoneVolumeStep(uint16_t& step) {
  uint32_t one = 0;
  if (ScaleFigure(Flow::kCapture, 1, &one) != 0) return -1;
  step = static_cast<uint16_t>(one);
  return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneBoostSupported(bool& available) {
  // Boost is reported as absent, with success, whatever device is selected and whether or not the
  // microphone is initialized.
  available = false;
  return 0;
}

namespace {

// Mute of an endpoint, read or written through a temporary endpoint volume.
int32_t EndpointMute(IMMDevice* endpoint, bool set, bool* value, HRESULT* failure) {
  ComPtr<IAudioEndpointVolume> volume;
  HRESULT hr = ActivateControl(endpoint, &volume);
  // Carries the wanted state when setting; when reading, GetMute overwrites it.
  BOOL mute = *value ? TRUE : FALSE;
  if (SUCCEEDED(hr)) hr = set ? volume->SetMute(mute, nullptr) : volume->GetMute(&mute);
  if (FAILED(hr)) {
    *failure = hr;
    return -1;
  }
  // Written only after a successful read, so a failed one leaves the caller's value alone.
  if (!set) *value = mute == TRUE;
  return 0;
}

}  // namespace

// Whether the endpoint mute of a direction can be read.
int32_t AudioDeviceWindowsCore::MuteSupported(Flow flow, bool& available) {
  CritSectionGuard guard(*_critSect);
  // A plain pointer without a reference of its own: the state lock, held to the end, keeps the
  // Init calls from replacing the selection meanwhile.
  IMMDevice* endpoint = (flow == Flow::kRender ? _ptrDeviceOut : _ptrDeviceIn).Get();
  if (!endpoint) return -1;
  ComPtr<IAudioEndpointVolume> volume;
  if (const HRESULT hr = ActivateControl(endpoint, &volume); FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  BOOL mute = FALSE;
  available = SUCCEEDED(volume->GetMute(&mute));
  return 0;
}

// Sets or reads the endpoint mute of a direction whose control is open.
int32_t AudioDeviceWindowsCore::Mute(Flow flow, bool set, bool* value) {
  const bool render = flow == Flow::kRender;
  CritSectionGuard guard(*_critSect);
  IMMDevice* endpoint = (render ? _ptrDeviceOut : _ptrDeviceIn).Get();
  // The flag is required although the stored control is not used here; the mute goes through a
  // temporary one.
  if (!(render ? _speakerIsInitialized : _microphoneIsInitialized) || !endpoint) return -1;
  HRESULT failure = S_OK;
  if (EndpointMute(endpoint, set, value, &failure) == 0) return 0;
  LogComError(failure);
  return -1;
}

int32_t AudioDeviceWindowsCore::SpeakerMuteSupported(bool& available) {
  return MuteSupported(Flow::kRender, available);
}
int32_t AudioDeviceWindowsCore::MicrophoneMuteSupported(bool& available) {
  return MuteSupported(Flow::kCapture, available);
}
// The address passed is that of this call's own copy, which is only read when setting.
int32_t AudioDeviceWindowsCore::SetSpeakerMute(bool enable) {
  return Mute(Flow::kRender, true, &enable);
}
int32_t AudioDeviceWindowsCore::GetSpeakerMute(bool& enabled) {
  return Mute(Flow::kRender, false, &enabled);
}
int32_t AudioDeviceWindowsCore::SetMicrophoneMute(bool enable) {
  return Mute(Flow::kCapture, true, &enable);
}
int32_t AudioDeviceWindowsCore::GetMicrophoneMute(bool& enabled) {
  return Mute(Flow::kCapture, false, &enabled);
}

}  // namespace kro
