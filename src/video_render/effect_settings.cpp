/*
 * Reads the option texts of effects and match actions into fixed-size structs, and looks up which
 * effect ids an effect type draws. Both parsers tokenize a whole JSON object into an array on the
 * stack, then walk it as key and value pairs and stop at the first pair they refuse. The texts
 * must end in a NUL, since their length is measured with strlen.
 */
#include "video_render/effect_settings.h"

#include <cstdlib>
#include <cstring>

#include "base/json.h"

namespace kro::render {
namespace {

struct EffectTypeEntry {
  int type;
  int ids[2];
  int count;
};
// Type 3 lists nothing: it is refused like an unknown type.
constexpr EffectTypeEntry kEffectTypes[] = {
    {0, {1}, 1}, {1, {1, 4}, 2}, {2, {2}, 1}, {4, {6}, 1},
    {5, {7}, 1}, {6, {8}, 1},    {7, {9}, 1}, {8, {1, 10}, 2},
};

// The object takes one token and each pair two, so ten effect pairs need 21 and the two match keys
// 5.
constexpr int kEffectTokenLimit = 256;
constexpr int kMatchTokenLimit = 10;

// A primitive token's text, cut to what a number can need.
struct TokenText {
  // Zero-filled, and at most 63 bytes are copied, so the text ends in a NUL for atof and atoi.
  char text[64] = {};
  TokenText(const char* json, const JsonToken& token) {
    const int length = token.end - token.start;
    std::memcpy(text, json + token.start, length < 63 ? length : 63);
  }
};

int Tokenize(const char* json, JsonToken* tokens, int limit) {
  JsonTokenizer tokenizer = {};
  const int count = JsonTokenizer::Parse(&tokenizer, json, static_cast<unsigned>(std::strlen(json)),
                                         tokens, static_cast<unsigned>(limit));
  if (count < 1 || tokens[0].type != JsonTokenType::kObject) return -1;
  return count;
}

}  // namespace

// The ids point into the constant table and stay valid for the whole run; on false neither output
// is touched. Type 4 gives only id 6, the magnifier, whose program converts YUV itself.
bool EffectIdsOfType(int type, const int** ids, int* count) {
  for (const EffectTypeEntry& entry : kEffectTypes) {
    if (entry.type != type) continue;
    *ids = entry.ids;
    *count = entry.count;
    return true;
  }
  return false;
}

const char* OptionErrorText(OptionResult result) {
  switch (result) {
    case OptionResult::kJsonInvalid:
      return "json invalid";
    case OptionResult::kKeyInvalid:
      return "key invalid";
    case OptionResult::kValueInvalid:
      return "value invalid";
    default:
      return "";
  }
}

// For {"x": 0.5, "zoom": 2} the tokens are the object, x, 0.5, zoom and 2, so i takes the values 1
// and 3 and *count ends at 2.
OptionResult ParseEffectParams(const char* json, EffectParam* params, int* count) {
  *count = 0;
  JsonToken tokens[kEffectTokenLimit];
  const int tokenCount = Tokenize(json, tokens, kEffectTokenLimit);
  if (tokenCount < 0) return OptionResult::kJsonInvalid;
  // Every accepted value is a primitive, so the pairs follow each other without children.
  for (int i = 1; i < tokenCount && *count < kMaxEffectParams; i += 2) {
    const JsonToken& key = tokens[i];
    const int keyLength = key.end - key.start;
    if (key.type != JsonTokenType::kString || keyLength < 1 || keyLength >= kEffectKeyCapacity) {
      return OptionResult::kKeyInvalid;
    }
    // A nested object or array is refused here, which keeps the step of two landing on keys.
    if (i + 1 >= tokenCount || tokens[i + 1].type != JsonTokenType::kPrimitive ||
        tokens[i + 1].parent != i) {
      return OptionResult::kValueInvalid;
    }
    EffectParam& param = params[*count];
    std::memset(param.key, 0, sizeof param.key);
    std::memcpy(param.key, json + key.start, keyLength);
    param.value = static_cast<float>(std::atof(TokenText(json, tokens[i + 1]).text));
    ++*count;
  }
  return OptionResult::kOk;
}

const char* MatchErrorText(MatchResult result) {
  switch (result) {
    case MatchResult::kJsonInvalid:
      return "json invalid";
    case MatchResult::kActionInvalid:
      return "action invalid";
    case MatchResult::kTimestampInvalid:
      return "timestamp invalid";
    default:
      return "";
  }
}

// An empty object is accepted and changes nothing, while an unknown key fails the whole text. Keys
// before the failing one have already been written to *match.
MatchResult ParseMatchAction(const char* json, MatchAction* match) {
  JsonToken tokens[kMatchTokenLimit];
  const int tokenCount = Tokenize(json, tokens, kMatchTokenLimit);
  if (tokenCount < 0) return MatchResult::kJsonInvalid;
  for (int i = 1; i < tokenCount; i += 2) {
    const JsonToken& key = tokens[i];
    // The value stays null when the key is the last token or the next token is not its child; both
    // known keys test for that.
    const bool hasValue = i + 1 < tokenCount && tokens[i + 1].parent == i;
    const JsonToken* value = hasValue ? &tokens[i + 1] : nullptr;
    if (JsonTokenEquals(json, &key, "action") == 0) {
      const int length = value ? value->end - value->start : 0;
      if (!value || value->type != JsonTokenType::kString || length < 1 ||
          length >= kMatchActionCapacity) {
        return MatchResult::kActionInvalid;
      }
      std::memset(match->action, 0, sizeof match->action);
      std::memcpy(match->action, json + value->start, length);
    } else if (JsonTokenEquals(json, &key, "timestamp") == 0) {
      if (!value || value->type != JsonTokenType::kPrimitive) {
        return MatchResult::kTimestampInvalid;
      }
      match->due = static_cast<unsigned>(std::atoi(TokenText(json, *value).text));
    } else {
      return MatchResult::kJsonInvalid;
    }
  }
  return MatchResult::kOk;
}

}  // namespace kro::render
