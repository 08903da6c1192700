#include "video_capture/graph_pins.h"

#include <dshow.h>

namespace kro {
namespace {

bool HasCategory(IPin* pin, const GUID& category) {
  ComPtr<IKsPropertySet> properties;
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, properties.PutVoid()))) return false;
  GUID found = GUID_NULL;
  DWORD returned = 0;
  const HRESULT hr = properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &found,
                                     sizeof(found), &returned);
  return SUCCEEDED(hr) && returned == sizeof(found) && IsEqualGUID(found, category);
}

bool IsConnected(IPin* pin) {
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
}

// The first pin of filter in direction for which accept holds.
template <typename Accept>
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, Accept&& accept) {
  if (!filter) return nullptr;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Put())) || !pins) return nullptr;
  pins->Reset();
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK && pin) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted && accept(pin.Get())) {
      return pin;
    }
  }
  return nullptr;
}

}  // namespace

ComPtr<IPin> GetOutputPin(IBaseFilter* filter, const GUID& category) {
  return FindPin(filter, PINDIR_OUTPUT, [&category](IPin* pin) {
    return IsEqualGUID(category, GUID_NULL) || HasCategory(pin, category);
  });
}

ComPtr<IPin> GetInputPin(IBaseFilter* filter) {
  return FindPin(filter, PINDIR_INPUT, [](IPin* pin) { return !IsConnected(pin); });
}

}  // namespace kro
