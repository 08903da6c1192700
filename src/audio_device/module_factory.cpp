#include "core/modules.h"

namespace kro {

// The audio device layer arrives with its own sources; until then audio stays uninitialised.
std::unique_ptr<AudioDevice> CreateWinAudioDevice() {
  return nullptr;
}

}  // namespace kro
