#include "audio_device/core_audio/notification_client.h"

#include "audio_device/audio_device_generic.h"
#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/core_audio/core_policy.h"
#include "base/trace.h"

namespace kro {

HRESULT CMMNotificationClient::QueryInterface(REFIID iid, void** object) {
  return QuerySingleInterface<IMMNotificationClient>(this, iid, object);
}

HRESULT CMMNotificationClient::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) {
  const int32_t selector = core_audio::SelectorOfRole(role);
  if (selector == 0) return S_OK;
  static constexpr const char* kRoles[] = {"eConsole", "eMultimedia", "eCommunications"};
  AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId,
           "  -->New default device: flow = %s, role = %s",
           flow == eRender    ? "eRender"
           : flow == eCapture ? "eCapture"
                              : "?????",
           kRoles[role]);
  if (!id) return S_OK;
  if (flow == eRender && playoutFollow == FollowMode::kDefault) {
    mDevice->StartPlayoutReset(selector);
  } else if (flow == eCapture && recordingFollow == FollowMode::kDefault) {
    mDevice->StartRecordingReset(selector);
  }
  return S_OK;
}

HRESULT CMMNotificationClient::OnDeviceStateChanged(LPCWSTR id, DWORD newState) {
  AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId,
           "  -->New device state is DEVICE_STATE_%s (0x%8.8x)", core_audio::StateName(newState),
           static_cast<unsigned>(newState));
  if (playoutFollow == FollowMode::kNone && recordingFollow == FollowMode::kNone) return S_OK;
  // Only outputs started by id report their state; a capture endpoint's change is dropped.
  if (!mDevice->FindEndpointInState(eRender, id, newState)) return S_OK;
  if (playoutFollow != FollowMode::kByIndex) return S_OK;
  char utf8[kDeviceTextCapacity] = {};
  if (WideCharToMultiByte(CP_UTF8, 0, id, -1, utf8, sizeof(utf8), nullptr, nullptr) == 0) {
    AddTrace(kTraceError, kTraceAudioDevice, kTraceNoId,
             "WideCharToMultiByte(CP_UTF8) failed with error code %d",
             static_cast<int>(GetLastError()));
    return S_OK;  // an id that cannot be named is no event
  }
  mDevice->ReportOutputState(utf8, core_audio::StateCode(newState));
  return S_OK;
}

HRESULT CMMNotificationClient::OnDeviceAdded(LPCWSTR) {
  AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId, "  -->Added device");
  return S_OK;
}

HRESULT CMMNotificationClient::OnDeviceRemoved(LPCWSTR) {
  AddTrace(kTraceStateInfo, kTraceAudioDevice, kTraceNoId, "  -->Removed device");
  return S_OK;
}

HRESULT CMMNotificationClient::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) {
  return S_OK;
}

}  // namespace kro
