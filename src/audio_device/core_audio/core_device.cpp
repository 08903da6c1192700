// The Core Audio device object, its support probe and its endpoints.
#include <propidl.h>

#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/core_audio/core_policy.h"
#include "audio_device/core_audio/mmcss.h"
#include "audio_device/core_audio/notification_client.h"
#include "base/trace.h"

namespace kro {
namespace {

// The friendly name of an endpoint, written out so that no key library is needed.
constexpr PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
constexpr GUID kVoiceCaptureDsp = {
    0x745057C7, 0xF353, 0x4F2D, {0xA7, 0xEE, 0x58, 0x43, 0x44, 0x77, 0x73, 0x0E}};
constexpr GUID kMediaObject = {
    0xd8ad0f58, 0x5494, 0x4102, {0x97, 0xc5, 0xec, 0x79, 0x8e, 0x59, 0xbc, 0xf4}};
constexpr wchar_t kNotAvailable[] = L"<Device not available>";
constexpr int kNameCapacity = 260;

struct TaskMemFree {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

void Copy(wchar_t* out, const wchar_t* text) {
  wcsncpy(out, text, kNameCapacity - 1);
  out[kNameCapacity - 1] = L'\0';
}

void EndpointName(IMMDevice* device, wchar_t* name) {
  Copy(name, kNotAvailable);
  if (!device) return;
  ComPtr<IPropertyStore> store;
  HRESULT hr = device->OpenPropertyStore(STGM_READ, store.Put());
  if (FAILED(hr)) {
    AddTrace(kTraceError, kTraceAudioDevice, 0, "IMMDevice::OpenPropertyStore failed, hr = 0x%08X",
             static_cast<unsigned>(hr));
    return;
  }
  PROPVARIANT value;
  PropVariantInit(&value);
  hr = store->GetValue(kFriendlyName, &value);
  if (FAILED(hr)) {
    AddTrace(kTraceError, kTraceAudioDevice, 0, "IPropertyStore::GetValue failed, hr = 0x%08X",
             static_cast<unsigned>(hr));
  } else if (value.vt == VT_EMPTY) {
    AddTrace(kTraceError, kTraceAudioDevice, 0,
             "IPropertyStore::GetValue returned no value, hr = 0x%08X", 0x80004005u);
  } else if (value.vt != VT_LPWSTR) {
    AddTrace(kTraceError, kTraceAudioDevice, 0,
             "IPropertyStore::GetValue returned unexpected type, hr = 0x%08X", 0x8000FFFFu);
  } else if (value.pwszVal) {
    Copy(name, value.pwszVal);
  }
  PropVariantClear(&value);
}

void EndpointId(IMMDevice* device, wchar_t* id) {
  Copy(id, kNotAvailable);
  LPWSTR raw = nullptr;
  if (!device || FAILED(device->GetId(&raw)) || !raw) return;
  const std::unique_ptr<wchar_t, TaskMemFree> owned(raw);
  Copy(id, raw);
}

// A name too long for the host's buffer is cut after its last whole character, so the buffer
// always ends in a terminator and never in half a character.
void ToUtf8(const wchar_t* text, char* out) {
  const size_t units = core_audio::Utf16UnitsWithinUtf8Bytes(text, kDeviceTextCapacity - 1);
  const int written = units == 0
                          ? 0
                          : WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out,
                                                kDeviceTextCapacity - 1, nullptr, nullptr);
  out[written > 0 ? written : 0] = '\0';
  if (units > 0 && written == 0) {
    AddTrace(kTraceError, kTraceAudioDevice, 0,
             "WideCharToMultiByte(CP_UTF8) failed with error code %d",
             static_cast<int>(GetLastError()));
  }
}

}  // namespace

AudioDeviceWindowsCore::AudioDeviceWindowsCore(int32_t traceId)
    : _critSect(CreateCriticalSection()),
      _volumeCritSect(CreateCriticalSection()),
      _traceId(traceId),
      _hRenderSamplesReadyEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      _hRenderStartedEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      _hCaptureSamplesReadyEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      _hCaptureStartedEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      _hSetCaptureVolumeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                   _ptrEnumerator.PutVoid());
  const HRESULT hr = CoCreateInstance(kVoiceCaptureDsp, nullptr, CLSCTX_INPROC_SERVER, kMediaObject,
                                      _dmo.PutVoid());
  if (FAILED(hr) || !_dmo) LogComError(hr);
}

AudioDeviceWindowsCore::~AudioDeviceWindowsCore() {
  Terminate();
  // Threads that missed their stop still use this object; they end before it does. One of them
  // may still be finishing a stop of its own, which hands over the threads it waited for, or
  // a start from its callback: each pass joins what the previous one left.
  for (;;) {
    std::vector<UniqueKernelHandle> threads;
    {
      CritSectionGuard guard(*_critSect);
      GiveUpThreads(Flow::kRender);
      GiveUpThreads(Flow::kCapture);
      threads = std::move(_leftThreads);
      _leftThreads.clear();
    }
    if (threads.empty()) break;
    for (const UniqueKernelHandle& thread : threads) WaitForSingleObject(thread.Get(), INFINITE);
  }
  _ptrEnumerator.Reset();
  _ptrAudioBuffer = nullptr;
}

int32_t AudioDeviceWindowsCore::GetAudioLayer(AudioLayer& layer) {
  layer = AudioLayer::kWindowsCore;
  return 0;
}

void AudioDeviceWindowsCore::LogComError(HRESULT hr) const {
  AddTrace(kTraceError, kTraceAudioDevice, _traceId, "Core Audio method failed (hr=0x%x)",
           static_cast<unsigned>(hr));
  wchar_t text[256] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(hr), 1033, text, 256, nullptr);
  for (size_t n = wcslen(text); n > 0 && iswspace(text[n - 1]); --n) text[n - 1] = L'\0';
  wchar_t line[300];
  swprintf(line, 300, L"Error details: %ls", text);
  char utf8[kDeviceTextCapacity] = {};
  if (WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8), nullptr, nullptr) == 0) {
    utf8[0] = '\0';
  }
  AddTrace(kTraceError, kTraceAudioDevice, _traceId, "%s", utf8);
}

bool AudioDeviceWindowsCore::CoreAudioIsSupported() {
  LoadMmcss();
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 0;
  version.wProductType = VER_NT_WORKSTATION;
  DWORDLONG mask = 0;
  VER_SET_CONDITION(mask, VER_MAJORVERSION, VER_LESS_EQUAL);
  VER_SET_CONDITION(mask, VER_MINORVERSION, VER_LESS_EQUAL);
  VER_SET_CONDITION(mask, VER_SERVICEPACKMAJOR, VER_LESS_EQUAL);
  VER_SET_CONDITION(mask, VER_SERVICEPACKMINOR, VER_LESS_EQUAL);
  VER_SET_CONDITION(mask, VER_PRODUCT_TYPE, VER_EQUAL);
  if (VerifyVersionInfoW(&version,
                         VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR |
                             VER_SERVICEPACKMINOR | VER_PRODUCT_TYPE,
                         mask)) {
    AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId,
             "*** Windows Core Audio is only supported on Vista SP1 or later => will revert to the "
             "Wave API ***");
    return false;
  }
  ComInitScope com;
  if (!com.Succeeded()) return false;
  {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.PutVoid()))) {
      AddTrace(kTraceError, kTraceAudioDevice, kTraceNoId,
               "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to create the required COM "
               "object");
      AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId,
               "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
      return false;
    }
  }
  int failed = 0;
  auto probe = std::make_unique<AudioDeviceWindowsCore>(kTraceNoId);
  failed = probe->Init();
  const int16_t captures = probe->GetRecordingDeviceCount();
  for (int i = 0; i < captures; ++i) {
    failed |= probe->SelectRecordingDevice(static_cast<uint16_t>(i));
    bool available = false;
    probe->ProbeRecording(available);
    failed |= available ? probe->InitMicrophone() : 1;
    if (failed) {
      AddTrace(kTraceWarning, kTraceAudioDevice, kTraceNoId,
               "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Recording "
               "for device id=%i",
               i);
    }
  }
  const int16_t renders = probe->GetPlayoutDeviceCount();
  for (int i = 0; i < renders; ++i) {
    failed |= probe->SelectPlayoutDevice(static_cast<uint16_t>(i));
    bool available = false;
    probe->ProbePlayout(available);
    failed |= available ? probe->InitSpeaker() : 1;
    if (failed) {
      AddTrace(kTraceWarning, kTraceAudioDevice, kTraceNoId,
               "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Playout "
               "for device id=%i",
               i);
    }
  }
  const bool supported = failed == 0 && probe->Terminate() == 0;
  probe.reset();
  AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId,
           supported
               ? "*** Windows Core Audio is supported ***"
               : "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
  return supported;
}

int32_t AudioDeviceWindowsCore::Init() {
  CritSectionGuard guard(*_critSect);
  if (_initialized) return 0;
  _playWarning = _playError = _recWarning = _recError = 0;
  EnumerateEndpointsAll(Flow::kRender);
  EnumerateEndpointsAll(Flow::kCapture);
  _initialized = true;
  return 0;
}

int32_t AudioDeviceWindowsCore::Terminate() {
  // Resets use the endpoints released below: none may start or still run.
  EndResets(Flow::kRender, ResetEnd::kJoin);
  EndResets(Flow::kCapture, ResetEnd::kJoin);
  struct AllowAtEnd {
    AudioDeviceWindowsCore* device;
    ~AllowAtEnd() {
      device->AllowResets(Flow::kRender);
      device->AllowResets(Flow::kCapture);
    }
  } allowAtEnd{this};
  // The client is unregistered outside the state lock: the system may be delivering to it, and
  // events already queued reach the host before the device goes.
  CMMNotificationClient* client = nullptr;
  {
    CritSectionGuard guard(*_critSect);
    client = std::exchange(_notificationClient, nullptr);
  }
  UnregisterNotifications(client);
  _stateReporter.Join();
  CritSectionGuard guard(*_critSect);
  if (!_initialized) return 0;
  _initialized = false;
  _recording = false;
  _playing = false;
  _speakerIsInitialized = false;
  _microphoneIsInitialized = false;
  _ptrRenderCollection.Reset();
  _ptrCaptureCollection.Reset();
  _ptrDeviceOut.Reset();
  _ptrDeviceIn.Reset();
  _ptrClientOut.Reset();
  _ptrClientIn.Reset();
  _ptrRenderClient.Reset();
  _ptrCaptureClient.Reset();
  CritSectionGuard volumeGuard(*_volumeCritSect);
  _ptrCaptureVolume.Reset();
  _ptrRenderSimpleVolume.Reset();
  return 0;
}

int32_t AudioDeviceWindowsCore::EnumerateEndpointsAll(Flow flow) {
  if (!_ptrEnumerator) return -1;
  ComPtr<IMMDeviceCollection> all;
  const HRESULT hr = _ptrEnumerator->EnumAudioEndpoints(
      DataFlow(flow), DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED,
      all.Put());
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  UINT count = 0;
  all->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(all->Item(i, device.Put()))) {
      AddTrace(kTraceInfo, kTraceAudioDevice, _traceId, "Error when logging device information");
      continue;
    }
    wchar_t name[kNameCapacity];
    wchar_t id[kNameCapacity];
    EndpointName(device.Get(), name);
    EndpointId(device.Get(), id);
    DWORD state = 0;
    device->GetState(&state);
    char utf8Name[kDeviceTextCapacity] = {};
    char utf8Id[kDeviceTextCapacity] = {};
    ToUtf8(name, utf8Name);
    ToUtf8(id, utf8Id);
    AddTrace(kTraceInfo, kTraceAudioDevice, _traceId, "Endpoint %u: %s (%s), state 0x%x", i,
             utf8Name, utf8Id, static_cast<unsigned>(state));
    LogEndpointVolume(device.Get());
  }
  return 0;
}

// The endpoint volume's hardware support, channels and range, for the endpoint dump.
void AudioDeviceWindowsCore::LogEndpointVolume(IMMDevice* device) const {
  ComPtr<IAudioEndpointVolume> volume;
  DWORD support = 0;
  UINT channels = 0;
  if (FAILED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                              volume.PutVoid())) ||
      FAILED(volume->QueryHardwareSupport(&support)) ||
      FAILED(volume->GetChannelCount(&channels))) {
    AddTrace(kTraceInfo, kTraceAudioDevice, _traceId, "Error when logging device information");
    return;
  }
  AddTrace(kTraceInfo, kTraceAudioDevice, _traceId,
           "hardware support: volume %d, mute %d, meter %d; channels %u",
           (support & ENDPOINT_HARDWARE_SUPPORT_VOLUME) ? 1 : 0,
           (support & ENDPOINT_HARDWARE_SUPPORT_MUTE) ? 1 : 0,
           (support & ENDPOINT_HARDWARE_SUPPORT_METER) ? 1 : 0, channels);
  if (!(support & ENDPOINT_HARDWARE_SUPPORT_VOLUME)) return;
  float minDb = 0, maxDb = 0, stepDb = 0;
  UINT step = 0, steps = 0;
  if (SUCCEEDED(volume->GetVolumeRange(&minDb, &maxDb, &stepDb)) && stepDb > 0) {
    AddTrace(kTraceInfo, kTraceAudioDevice, _traceId,
             "volume range: %4.1f (min), %4.1f (max), %4.1f (inc) [dB]; %d intervals", minDb, maxDb,
             stepDb, static_cast<int>((maxDb - minDb) / stepDb));
  }
  if (SUCCEEDED(volume->GetVolumeStepInfo(&step, &steps))) {
    AddTrace(kTraceInfo, kTraceAudioDevice, _traceId, "volume steps: %u (n-1), %u (current)", steps,
             step);
  }
}

int16_t AudioDeviceWindowsCore::DeviceCount(Flow flow) {
  CritSectionGuard guard(*_critSect);
  if (!_ptrEnumerator) return -1;
  ComPtr<IMMDeviceCollection>& list =
      flow == Flow::kRender ? _ptrRenderCollection : _ptrCaptureCollection;
  ComPtr<IMMDeviceCollection> fresh;
  HRESULT hr = _ptrEnumerator->EnumAudioEndpoints(DataFlow(flow), DEVICE_STATE_ACTIVE, fresh.Put());
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  list = fresh;
  UINT count = 0;
  hr = list->GetCount(&count);
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  return static_cast<int16_t>(count);
}

int16_t AudioDeviceWindowsCore::GetPlayoutDeviceCount() {
  return DeviceCount(Flow::kRender);
}
int16_t AudioDeviceWindowsCore::GetRecordingDeviceCount() {
  return DeviceCount(Flow::kCapture);
}

int32_t AudioDeviceWindowsCore::GetPlayoutDeviceName(uint16_t index, char* name, char* id) {
  return DeviceName(Flow::kRender, index, name, id);
}

int32_t AudioDeviceWindowsCore::GetRecordingDeviceName(uint16_t index, char* name, char* id) {
  return DeviceName(Flow::kCapture, index, name, id);
}

int32_t AudioDeviceWindowsCore::DeviceName(Flow flow, uint16_t index, char* name, char* id) {
  const int count = DeviceCount(flow);
  const bool useDefault = index == 0xFFFF;
  if (useDefault) {
    AddTrace(kTraceInfo, kTraceAudioDevice, _traceId,
             "Default Communication endpoint device will be used");
  }
  const int position = useDefault ? 0 : index;
  if (position > count - 1) return -1;
  if (name) std::memset(name, 0, kDeviceTextCapacity);
  if (id) std::memset(id, 0, kDeviceTextCapacity);
  CritSectionGuard guard(*_critSect);
  ComPtr<IMMDevice> device;
  HRESULT hr = S_OK;
  if (useDefault) {
    hr = _ptrEnumerator->GetDefaultAudioEndpoint(DataFlow(flow), eCommunications, device.Put());
  } else {
    ComPtr<IMMDeviceCollection>& list =
        flow == Flow::kRender ? _ptrRenderCollection : _ptrCaptureCollection;
    hr = list ? list->Item(index, device.Put()) : E_POINTER;
  }
  if (FAILED(hr)) {
    LogComError(hr);
    return -1;
  }
  wchar_t text[kNameCapacity];
  EndpointName(device.Get(), text);
  if (name) ToUtf8(text, name);
  EndpointId(device.Get(), text);
  if (id) ToUtf8(text, id);
  return 0;
}

int32_t AudioDeviceWindowsCore::SelectPlayoutDefaultDevice(DefaultDeviceSelector selector) {
  return SelectDefault(Flow::kRender, selector);
}
int32_t AudioDeviceWindowsCore::SelectRecordingDefaultDevice(DefaultDeviceSelector selector) {
  return SelectDefault(Flow::kCapture, selector);
}
int32_t AudioDeviceWindowsCore::SelectPlayoutDevice(uint16_t index) {
  return SelectIndex(Flow::kRender, index);
}
int32_t AudioDeviceWindowsCore::SelectRecordingDevice(uint16_t index) {
  return SelectIndex(Flow::kCapture, index);
}

int32_t AudioDeviceWindowsCore::SelectDefault(Flow flow, DefaultDeviceSelector selector) {
  const bool render = flow == Flow::kRender;
  if (render ? _playIsInitialized : _recIsInitialized) return -1;
  DeviceCount(flow);
  CritSectionGuard guard(*_critSect);
  ComPtr<IMMDevice>& endpoint = render ? _ptrDeviceOut : _ptrDeviceIn;
  endpoint.Reset();
  if (!_ptrEnumerator) return -1;
  const ERole role = selector == kDefaultDevice ? eConsole : eCommunications;
  const HRESULT hr = _ptrEnumerator->GetDefaultAudioEndpoint(DataFlow(flow), role, endpoint.Put());
  if (FAILED(hr)) {
    LogComError(hr);
    endpoint.Reset();
    return -1;
  }
  (render ? _usingOutputDeviceIndex : _usingInputDeviceIndex) = false;
  (render ? _outputDevice : _inputDevice) = selector;
  return 0;
}

int32_t AudioDeviceWindowsCore::SelectIndex(Flow flow, uint16_t index) {
  const bool render = flow == Flow::kRender;
  if (render ? _playIsInitialized : _recIsInitialized) return -1;
  const int count = DeviceCount(flow);
  if (count >= 1 && index > count - 1) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId, "device index is out of range [0,%u]",
             static_cast<unsigned>(count - 1));
    return -1;
  }
  CritSectionGuard guard(*_critSect);
  ComPtr<IMMDevice>& endpoint = render ? _ptrDeviceOut : _ptrDeviceIn;
  endpoint.Reset();
  ComPtr<IMMDeviceCollection>& list = render ? _ptrRenderCollection : _ptrCaptureCollection;
  const HRESULT hr = list && count >= 1 ? list->Item(index, endpoint.Put()) : E_FAIL;
  if (FAILED(hr)) {
    if (list && count >= 1) LogComError(hr);
    endpoint.Reset();
    return -1;
  }
  (render ? _usingOutputDeviceIndex : _usingInputDeviceIndex) = true;
  (render ? _outputDeviceIndex : _inputDeviceIndex) = index;
  return 0;
}

ComPtr<IMMDevice> AudioDeviceWindowsCore::FetchEndpoint(Flow flow) {
  const bool render = flow == Flow::kRender;
  ComPtr<IMMDevice> endpoint;
  if (!_ptrEnumerator) return endpoint;
  if (render ? _usingOutputDeviceIndex : _usingInputDeviceIndex) {
    ComPtr<IMMDeviceCollection> fresh;
    if (SUCCEEDED(
            _ptrEnumerator->EnumAudioEndpoints(DataFlow(flow), DEVICE_STATE_ACTIVE, fresh.Put()))) {
      fresh->Item(render ? _outputDeviceIndex : _inputDeviceIndex, endpoint.Put());
    }
    return endpoint;
  }
  const DefaultDeviceSelector selector = render ? _outputDevice : _inputDevice;
  _ptrEnumerator->GetDefaultAudioEndpoint(
      DataFlow(flow), selector == kDefaultDevice ? eConsole : eCommunications, endpoint.Put());
  return endpoint;
}

bool AudioDeviceWindowsCore::FindEndpointInState(EDataFlow flow, const wchar_t* id, DWORD state) {
  if (!_ptrEnumerator || !id) return false;
  ComPtr<IMMDeviceCollection> list;
  if (FAILED(_ptrEnumerator->EnumAudioEndpoints(flow, state, list.Put()))) return false;
  UINT count = 0;
  if (FAILED(list->GetCount(&count))) return false;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    LPWSTR raw = nullptr;
    if (FAILED(list->Item(i, device.Put())) || FAILED(device->GetId(&raw)) || !raw) return false;
    const std::unique_ptr<wchar_t, TaskMemFree> owned(raw);
    if (wcscmp(raw, id) == 0) return true;
  }
  return false;
}

}  // namespace kro
