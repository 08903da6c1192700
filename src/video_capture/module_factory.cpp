#include "core/modules.h"

namespace kro {

// The camera module arrives with its own sources; until then video capture stays uninitialised.
std::unique_ptr<VideoCapture> CreateWinVideoCapture() {
  return nullptr;
}

}  // namespace kro
