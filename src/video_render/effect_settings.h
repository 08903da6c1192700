// The option texts of render effects and match actions, and the table of effect types: plain
// parsing and lookup, apart from the shaders they choose.
#pragma once

#include <initializer_list>

namespace kro::render {

inline constexpr int kEffectKeyCapacity = 20;  // 1 to 19 bytes and a NUL
inline constexpr int kMaxEffectParams = 10;
inline constexpr int kMatchActionCapacity = 128;

struct EffectParam {
  char key[kEffectKeyCapacity];
  float value;
};

// Effect ids behind the effect types, in drawing order.
enum EffectId : int {
  kEffectYuv = 1,
  kEffectMagnifier = 6,
};
inline constexpr int kEffectCacheSize = 16;

// The effect ids a render effect type lists; false for a type that is refused. Ids without an
// effect class behind them are listed too: they leave the chain empty.
bool EffectIdsOfType(int type, const int** ids, int* count);

enum class OptionResult : int { kOk, kJsonInvalid, kKeyInvalid, kValueInvalid };
const char* OptionErrorText(OptionResult result);

// Reads {"key": number, ...} into params (pairs beyond the tenth are ignored). On an error the
// pairs read before it stay in params and *count.
OptionResult ParseEffectParams(const char* json, EffectParam* params, int* count);

struct MatchAction {
  unsigned due;  // timestamp from which the action is done
  char action[kMatchActionCapacity];
};
enum class MatchResult : int { kOk, kJsonInvalid, kActionInvalid, kTimestampInvalid };
const char* MatchErrorText(MatchResult result);
// Reads {"action": text, "timestamp": number}; keys not given keep what *match holds.
MatchResult ParseMatchAction(const char* json, MatchAction* match);

inline constexpr int kMatchOff = 0;
inline constexpr int kMatchArmed = 3;
inline constexpr const char* kResetEffectAction = "ResetEffect";

}  // namespace kro::render
