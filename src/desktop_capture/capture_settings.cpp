#include "desktop_capture/capture_settings.h"

#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "base/system.h"

namespace kro {
namespace {

constexpr int kMaxOptionTokens = 20;

struct OptionKey {
  const char* name;
  const char* invalidText;
  bool CaptureSettings::*flag;
  bool CaptureOptions::*option;
};

bool& Setting(CaptureSettings& settings, const OptionKey& key) {
  return key.flag ? settings.*key.flag : settings.options.*key.option;
}

constexpr OptionKey kOptionKeys[] = {
    {"mouse", "mouse invalid", &CaptureSettings::drawCursor, nullptr},
    {"disableEffects", "disableEffects invalid", nullptr, &CaptureOptions::disableEffects},
    {"disableCAPTUREBLT", "disableCAPTUREBLT invalid", nullptr, &CaptureOptions::disableCaptureBlt},
    {"allowMagnification", "allowMagnification invalid", nullptr,
     &CaptureOptions::allowMagnification},
};

const OptionKey* FindKey(const char* text, const JsonToken& token) {
  for (const OptionKey& key : kOptionKeys) {
    if (JsonTokenEquals(text, &token, key.name) == 0) return &key;
  }
  return nullptr;
}

int ApplyOptions(const char* text, CaptureSettings* settings) {
  JsonTokenizer tokenizer = {};
  JsonToken tokens[kMaxOptionTokens];
  const int count = JsonTokenizer::Parse(&tokenizer, text, static_cast<unsigned>(std::strlen(text)),
                                         tokens, kMaxOptionTokens);
  if (count < 1 || tokens[0].type != JsonTokenType::kObject) {
    LogError("json invalid");
    return -1;
  }
  // Any other token is passed over by itself, so the value of an unknown key is read as a key.
  for (int i = 1; i < count; ++i) {
    const OptionKey* key = FindKey(text, tokens[i]);
    if (!key) continue;
    if (i + 1 >= count || tokens[i + 1].type != JsonTokenType::kPrimitive) {
      LogError("%s", key->invalidText);
      return -1;
    }
    ++i;
    Setting(*settings, *key) = JsonTokenEquals(text, &tokens[i], "true") == 0;
  }
  return 0;
}

}  // namespace

CaptureOptions CaptureOptions::Defaults() {
  CaptureOptions options;
  int major = 0, minor = 0, build = 0;
  options.disableCaptureBlt = QueryOsVersion(&major, &minor, &build) && major > 5;
  return options;
}

int ApplyCaptureEffect(int flags, const char* text, CaptureSettings* settings) {
  if (flags == kEffectCursorSwitch) {
    if (!text) return -1;
    if (std::strcmp(text, "{\"enable\":1}") == 0) {
      settings->drawCursor = true;
    } else if (std::strcmp(text, "{\"enable\":0}") == 0) {
      settings->drawCursor = false;
    } else {
      return -1;
    }
    return 0;
  }
  if (!(flags & (kEffectScreenOptions | kEffectWindowOptions))) return 0;
  if (!text) return -1;
  return ApplyOptions(text, settings);
}

}  // namespace kro
