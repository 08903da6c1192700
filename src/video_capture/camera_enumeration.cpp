#include "video_capture/camera_enumeration.h"

#include <oaidl.h>
#include <dshow.h>

#include <cstring>
#include <cwchar>

#include "base/log.h"

namespace kro {
namespace {

// A VARIANT that clears itself.
class Variant {
 public:
  Variant() { VariantInit(&mValue); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&mValue); }
  VARIANT* Get() { return &mValue; }
  const wchar_t* Text() const {
    return mValue.vt == VT_BSTR && mValue.bstrVal ? mValue.bstrVal : nullptr;
  }

 private:
  VARIANT mValue;
};

bool ReadText(IPropertyBag* bag, const wchar_t* property, Variant* value) {
  return SUCCEEDED(bag->Read(property, value->Get(), nullptr)) && value->Text();
}

// Into a kCameraTextBytes buffer; false (logged) when the text does not fit or convert.
bool ToUtf8(const wchar_t* text, char* out) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, kCameraTextBytes, nullptr, nullptr) > 0) {
    return true;
  }
  LogError("Failed to convert device name to UTF8. %d", static_cast<int>(GetLastError()));
  return false;
}

}  // namespace

bool IsListedCameraName(const wchar_t* name) {
  static constexpr wchar_t kVirtualAdapter[] = L"Google Camera Adapter";
  if (std::wcsstr(name, L"(VFW)")) return false;
  return _wcsnicmp(name, kVirtualAdapter, std::size(kVirtualAdapter) - 1) != 0;
}

int EnumerateCameras(ICreateDevEnum* enumerator, const CameraQuery& query) {
  if (!enumerator) return -1;
  ComPtr<IEnumMoniker> monikers;
  const HRESULT hr =
      enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
  if (FAILED(hr) || !monikers) {
    LogError("Failed to enumerate CLSID_SystemDeviceEnum, error 0x%x. No webcam exist?",
             static_cast<unsigned>(hr));
    return -1;
  }
  monikers->Reset();
  const bool byId = query.wantedId && query.wantedId[0] != '\0';
  int count = 0;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK && moniker) {
    ComPtr<IPropertyBag> bag;
    if (moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()) != S_OK) {
      continue;
    }
    Variant displayName;
    if (!ReadText(bag.Get(), L"Description", &displayName) &&
        !ReadText(bag.Get(), L"FriendlyName", &displayName)) {
      continue;
    }
    if (!IsListedCameraName(displayName.Text())) continue;
    char deviceName[kCameraTextBytes];
    char deviceId[kCameraTextBytes];
    if (!ToUtf8(displayName.Text(), deviceName)) return -1;
    Variant path;
    if (ReadText(bag.Get(), L"DevicePath", &path)) {
      if (!ToUtf8(path.Text(), deviceId)) return -1;
    } else {
      std::memcpy(deviceId, deviceName, sizeof(deviceId));
    }
    ++count;
    const bool chosen =
        byId ? std::strcmp(deviceId, query.wantedId) == 0 : count - 1 == query.index;
    if (!chosen) continue;
    if (query.filter &&
        FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, query.filter->PutVoid()))) {
      LogError("Failed to get captureFilter. %d", static_cast<int>(GetLastError()));
      return -1;
    }
    if (query.name) std::memcpy(query.name, deviceName, kCameraTextBytes);
    if (query.id) std::memcpy(query.id, deviceId, kCameraTextBytes);
    return count;
  }
  return count;
}

}  // namespace kro
