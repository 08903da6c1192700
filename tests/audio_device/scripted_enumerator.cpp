#include "audio_device/scripted_enumerator.h"

#include <audioclient.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "base/com_ptr.h"

namespace kro::test {
namespace {

// True when the scripted failure falls on this call.
bool FailHere() {
  const int call = ++Script().calls;
  Script().WaitIfHeld(call);
  return Script().failCall != 0 && call == Script().failCall;
}

#define KRO_SCRIPTED_CALL(expression) (FailHere() ? E_FAIL : (expression))

// The platform interfaces have no virtual destructors; the stand-ins delete themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The reference count and the live-object tally of every stand-in object.
template <typename Interface>
class Forwarder : public Interface, private ComRefCount {
 public:
  explicit Forwarder(Interface* real) : mReal(ComPtr<Interface>::Share(real)) {
    ++Script().liveObjects;
  }
  ~Forwarder() override { --Script().liveObjects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return QuerySingleInterface<Interface>(this, iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

 protected:
  ComPtr<Interface> mReal;
};

// The render service of an endpoint's stream, counting the frames the stream is fed.
class RenderService final : public Forwarder<IAudioRenderClient> {
 public:
  RenderService(IAudioRenderClient* real, std::wstring endpoint)
      : Forwarder(real), mEndpoint(std::move(endpoint)) {}
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    return mReal->GetBuffer(frames, data);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
    const HRESULT hr = mReal->ReleaseBuffer(frames, flags);
    if (SUCCEEDED(hr)) Script().AddFedFrames(mEndpoint, frames);
    return hr;
  }

 private:
  std::wstring mEndpoint;
};

// The capture service of an endpoint's stream, whose next packet the script may hold.
class CaptureService final : public Forwarder<IAudioCaptureClient> {
 public:
  using Forwarder::Forwarder;
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                      UINT64* time) override {
    if (Script().holdCapturePacket.exchange(false)) Script().Hold();
    return mReal->GetBuffer(data, frames, flags, position, time);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    const HRESULT hr = mReal->ReleaseBuffer(frames);
    ++Script().returnedPackets;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    return mReal->GetNextPacketSize(frames);
  }
};

class Client final : public Forwarder<IAudioClient> {
 public:
  Client(IAudioClient* real, std::wstring endpoint)
      : Forwarder(real), mEndpoint(std::move(endpoint)) {}
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                       LPCGUID session) override {
    ++Script().initializeCalls;
    return KRO_SCRIPTED_CALL(
        mReal->Initialize(mode, flags, duration, periodicity, format, session));
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    return KRO_SCRIPTED_CALL(mReal->GetBufferSize(frames));
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    return KRO_SCRIPTED_CALL(mReal->GetStreamLatency(latency));
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override {
    return KRO_SCRIPTED_CALL(mReal->GetCurrentPadding(padding));
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override {
    if (closest) *closest = nullptr;
    if (FailHere()) return E_FAIL;
    const uint32_t only = Script().onlyRate;
    if (only != 0) return format->nSamplesPerSec == only ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    return mReal->IsFormatSupported(mode, format, closest);
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    if (Script().holdMixFormat.exchange(false)) Script().Hold();
    const HRESULT hr = KRO_SCRIPTED_CALL(mReal->GetMixFormat(format));
    if (const uint32_t rate = Script().mixRate; SUCCEEDED(hr) && rate != 0) {
      (*format)->nSamplesPerSec = rate;
      (*format)->nAvgBytesPerSec = rate * (*format)->nBlockAlign;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* period,
                                            REFERENCE_TIME* minimum) override {
    return KRO_SCRIPTED_CALL(mReal->GetDevicePeriod(period, minimum));
  }
  HRESULT STDMETHODCALLTYPE Start() override { return KRO_SCRIPTED_CALL(mReal->Start()); }
  HRESULT STDMETHODCALLTYPE Stop() override { return mReal->Stop(); }
  HRESULT STDMETHODCALLTYPE Reset() override { return mReal->Reset(); }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    return KRO_SCRIPTED_CALL(mReal->SetEventHandle(event));
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
    if (FailHere()) return E_FAIL;
    const HRESULT hr = mReal->GetService(iid, service);
    if (SUCCEEDED(hr) && IsEqualIID(iid, __uuidof(IAudioRenderClient))) {
      auto* real = static_cast<IAudioRenderClient*>(*service);
      *service = static_cast<IAudioRenderClient*>(new RenderService(real, mEndpoint));
      real->Release();
    } else if (SUCCEEDED(hr) && IsEqualIID(iid, __uuidof(IAudioCaptureClient))) {
      auto* real = static_cast<IAudioCaptureClient*>(*service);
      *service = static_cast<IAudioCaptureClient*>(new CaptureService(real));
      real->Release();
    }
    return hr;
  }

 private:
  std::wstring mEndpoint;
};

// The endpoint volume of a capture endpoint, kept in the script.
class EndpointVolume final : public Forwarder<IAudioEndpointVolume> {
 public:
  EndpointVolume() : Forwarder(nullptr) {}
  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override {
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID) override {
    if (FailHere()) return E_FAIL;
    Script().microphoneLevel = level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) override {
    if (FailHere()) return E_FAIL;
    *level = Script().microphoneLevel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID) override {
    Script().microphoneMute = mute != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
    *mute = Script().microphoneMute ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
    *mask = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolumeRange(float*, float*, float*) override { return E_NOTIMPL; }
};

// The property store of an endpoint whose friendly name the script gives.
class NamedStore final : public Forwarder<IPropertyStore> {
 public:
  explicit NamedStore(std::wstring name) : Forwarder(nullptr), mName(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    // The friendly-name key; any other reads as empty.
    constexpr GUID kNameSet = {
        0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
    PropVariantInit(value);
    if (!IsEqualGUID(key.fmtid, kNameSet) || key.pid != 14) return S_OK;
    const size_t bytes = (mName.size() + 1) * sizeof(wchar_t);
    value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!value->pwszVal) return E_OUTOFMEMORY;
    std::memcpy(value->pwszVal, mName.c_str(), bytes);
    value->vt = VT_LPWSTR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }

 private:
  std::wstring mName;
};

class Device final : public Forwarder<IMMDevice> {
 public:
  using Forwarder::Forwarder;
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* params,
                                     void** object) override {
    if (FailHere()) return E_FAIL;
    if (IsEqualIID(iid, __uuidof(IAudioEndpointVolume))) {
      *object = static_cast<IAudioEndpointVolume*>(new EndpointVolume());
      return S_OK;
    }
    const HRESULT hr = mReal->Activate(iid, context, params, object);
    if (SUCCEEDED(hr) && IsEqualIID(iid, __uuidof(IAudioClient))) {
      auto* real = static_cast<IAudioClient*>(*object);
      std::wstring endpoint;
      LPWSTR id = nullptr;
      if (SUCCEEDED(mReal->GetId(&id)) && id) {
        endpoint = id;
        CoTaskMemFree(id);
      }
      *object = static_cast<IAudioClient*>(new Client(real, endpoint));
      real->Release();
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
    if (FailHere()) return E_FAIL;
    if (std::wstring name = Script().FriendlyName(); !name.empty()) {
      *store = new NamedStore(std::move(name));
      return S_OK;
    }
    return mReal->OpenPropertyStore(access, store);
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override { return mReal->GetId(id); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override { return mReal->GetState(state); }
};

// Wraps what a real call handed out in *out, keeping the reference count balanced.
template <typename Wrapper, typename Interface>
HRESULT Wrap(HRESULT hr, Interface** out) {
  if (FAILED(hr) || !*out) return hr;
  Interface* real = *out;
  *out = new Wrapper(real);
  real->Release();
  return hr;
}

class Collection final : public Forwarder<IMMDeviceCollection> {
 public:
  using Forwarder::Forwarder;
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    return KRO_SCRIPTED_CALL(mReal->GetCount(count));
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (FailHere()) return E_FAIL;
    return Wrap<Device>(mReal->Item(index, device), device);
  }
};

// The endpoints a scripted state lists: the unplugged one.
class ListedEndpoints final : public Forwarder<IMMDeviceCollection> {
 public:
  explicit ListedEndpoints(IMMDevice* device)
      : Forwarder(nullptr), mDevice(ComPtr<IMMDevice>::Share(device)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = mDevice ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (index != 0 || !mDevice) return E_INVALIDARG;
    *device = ComPtr<IMMDevice>::Share(mDevice.Get()).Detach();
    return S_OK;
  }

 private:
  ComPtr<IMMDevice> mDevice;
};

class Enumerator final : public Forwarder<IMMDeviceEnumerator> {
 public:
  using Forwarder::Forwarder;
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                               IMMDeviceCollection** devices) override {
    if (FailHere()) return E_FAIL;
    const std::wstring unplugged = Script().Unplugged();
    if (mask == DEVICE_STATE_UNPLUGGED && !unplugged.empty()) {
      ComPtr<IMMDevice> device;
      mReal->GetDevice(unplugged.c_str(), device.Put());
      *devices = new ListedEndpoints(device.Get());
      return S_OK;
    }
    return Wrap<Collection>(mReal->EnumAudioEndpoints(flow, mask, devices), devices);
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                    IMMDevice** device) override {
    if (FailHere()) return E_FAIL;
    return Wrap<Device>(mReal->GetDefaultAudioEndpoint(flow, role, device), device);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    return Wrap<Device>(mReal->GetDevice(id, device), device);
  }
  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    {
      std::lock_guard<std::mutex> lock(Script().mutex);
      Script().clients.push_back(client);
    }
    return mReal->RegisterEndpointNotificationCallback(client);
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    {
      std::lock_guard<std::mutex> lock(Script().mutex);
      std::erase(Script().clients, client);
    }
    return mReal->UnregisterEndpointNotificationCallback(client);
  }
};

class Factory final : public IClassFactory, private ComRefCount {
 public:
  explicit Factory(IMMDeviceEnumerator* real) : mReal(ComPtr<IMMDeviceEnumerator>::Share(real)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return QuerySingleInterface<IClassFactory>(this, iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (FailHere()) return E_FAIL;
    auto* enumerator = new Enumerator(mReal.Get());
    const HRESULT hr = enumerator->QueryInterface(iid, object);
    enumerator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<IMMDeviceEnumerator> mReal;
};

#pragma GCC diagnostic pop

}  // namespace

void EnumeratorScript::SetFriendlyName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mutex);
  friendlyName = name;
}

std::wstring EnumeratorScript::FriendlyName() {
  std::lock_guard<std::mutex> lock(mutex);
  return friendlyName;
}

void EnumeratorScript::SetUnplugged(const std::wstring& id) {
  std::lock_guard<std::mutex> lock(mutex);
  unplugged = id;
}

std::wstring EnumeratorScript::Unplugged() {
  std::lock_guard<std::mutex> lock(mutex);
  return unplugged;
}

// Both deliveries run on the calling thread, as the platform's notification thread would; the
// clients look the endpoint up through this enumerator meanwhile, so the list is not held.
void EnumeratorScript::NotifyStateChanged(const std::wstring& id, DWORD state) {
  for (IMMNotificationClient* client : Clients()) client->OnDeviceStateChanged(id.c_str(), state);
}

void EnumeratorScript::NotifyDefaultChanged(EDataFlow flow, ERole role, const std::wstring& id) {
  for (IMMNotificationClient* client : Clients()) {
    client->OnDefaultDeviceChanged(flow, role, id.c_str());
  }
}

std::vector<IMMNotificationClient*> EnumeratorScript::Clients() {
  std::lock_guard<std::mutex> lock(mutex);
  return clients;
}

// Per thread, not per thread id: the system gives a new thread the id of one that has ended.
thread_local bool tCalledBefore = false;

void EnumeratorScript::WaitIfHeld(int call) {
  const bool firstOfThread = !std::exchange(tCalledBefore, true);
  if (firstOfThread && holdNewThread.exchange(false)) {
    Hold();
    return;
  }
  if (holdCall == 0 || call != holdCall) return;
  Hold();
}

void EnumeratorScript::Hold() {
  held = true;
  WaitForSingleObject(released, INFINITE);
  ResetEvent(released);
  held = false;
}

void EnumeratorScript::Release() {
  holdCall = 0;
  holdNewThread = false;
  SetEvent(released);
}

int64_t EnumeratorScript::FedFrames(const std::wstring& id) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = fed.find(id);
  return found == fed.end() ? 0 : found->second;
}

void EnumeratorScript::AddFedFrames(const std::wstring& id, UINT32 frames) {
  std::lock_guard<std::mutex> lock(mutex);
  fed[id] += frames;
}

int EnumeratorScript::RegisteredClients() {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(clients.size());
}

EnumeratorScript& Script() {
  static EnumeratorScript script;
  return script;
}

ScriptedEnumerator::ScriptedEnumerator() {
  ComPtr<IMMDeviceEnumerator> real;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), real.PutVoid()))) {
    return;
  }
  auto* factory = new Factory(real.Get());
  CoRegisterClassObject(__uuidof(MMDeviceEnumerator), factory, CLSCTX_INPROC_SERVER,
                        REGCLS_MULTIPLEUSE, &mCookie);
  factory->Release();
}

ScriptedEnumerator::~ScriptedEnumerator() {
  if (mCookie) CoRevokeClassObject(mCookie);
}

}  // namespace kro::test
