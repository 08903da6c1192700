// The five process-wide callback lists, by the number each keeps in the library.
#pragma once

namespace kro {

enum class CallbackKind : int {
  kVideoCapture = 0,
  kAudioOutput = 1,
  kAudioInput = 2,
  kVideoRender = 3,
  kOrientation = 4,
};
inline constexpr int kCallbackKindCount = 5;

}  // namespace kro
