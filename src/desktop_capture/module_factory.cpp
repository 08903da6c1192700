#include "core/modules.h"
#include "kro/kro.h"

namespace kro {

// The screen and window modules arrive with their own sources; until then they stay absent.
std::unique_ptr<VideoCapture> CreateScreenVideoCapture(const char*) {
  return nullptr;
}
std::unique_ptr<VideoCapture> CreateWindowVideoCapture(const char*) {
  return nullptr;
}

}  // namespace kro

extern "C" int Kro_GetCursor(KroCursorInfo*, uint8_t*) {
  return -1;
}
