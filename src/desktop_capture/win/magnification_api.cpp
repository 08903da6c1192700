#include "desktop_capture/win/magnification_api.h"

namespace kro {
namespace {

template <typename Function>
bool Find(HMODULE library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(GetProcAddress(library, name));
  return *function != nullptr;
}

}  // namespace

MagnificationApi::LoadResult MagnificationApi::Load() {
  library.Reset(LoadLibraryW(L"Magnification.dll"));
  if (!library) return LoadResult::kNoLibrary;
  HMODULE module = library.Get();
  const bool found = Find(module, "MagInitialize", &initialize) &&
                     Find(module, "MagUninitialize", &uninitialize) &&
                     Find(module, "MagSetWindowSource", &setWindowSource) &&
                     Find(module, "MagSetWindowFilterList", &setWindowFilterList) &&
                     Find(module, "MagSetImageScalingCallback", &setImageScalingCallback);
  return found ? LoadResult::kLoaded : LoadResult::kFunctionsMissing;
}

}  // namespace kro
