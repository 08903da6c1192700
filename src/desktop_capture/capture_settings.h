// What a screen or window module's option calls change: the cursor drawing and the capture
// options that later captures are made with.
#pragma once

#include "desktop_capture/capturer.h"

namespace kro {

// Flag bits of the option calls that reach a screen or window module.
inline constexpr int kEffectCursorSwitch = 0x100;
inline constexpr int kEffectScreenOptions = 0x200;
inline constexpr int kEffectWindowOptions = 0x400;

struct CaptureSettings {
  CaptureOptions options = CaptureOptions::Defaults();
  bool drawCursor = true;
};

// Applies one option call: flags exactly kEffectCursorSwitch take {"enable":1} or {"enable":0};
// flags with an options bit take a JSON object of up to 20 tokens whose keys "mouse",
// "disableEffects", "disableCAPTUREBLT" and "allowMagnification" switch on with the primitive
// true and off with any other primitive. 0 or -1; pairs read before an error stay applied.
int ApplyCaptureEffect(int flags, const char* text, CaptureSettings* settings);

}  // namespace kro
