// Finding the pins of a filter to connect.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "base/com_ptr.h"

namespace kro {

// The first output pin; unless category is GUID_NULL, the first whose pin category (read with
// IKsPropertySet) is category. Null when there is none.
ComPtr<IPin> GetOutputPin(IBaseFilter* filter, const GUID& category);
// The first input pin that is not connected, or null.
ComPtr<IPin> GetInputPin(IBaseFilter* filter);

}  // namespace kro
