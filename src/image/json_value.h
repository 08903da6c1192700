// Reading values out of tokenised option texts.
#pragma once

#include "base/json.h"

namespace kro {

// The token after the key at keyIndex when there is one of the given type; null otherwise (a
// key at the end of the text has no value).
inline const JsonToken* JsonValueAfter(const JsonToken* tokens, int count, int keyIndex,
                                       JsonTokenType type) {
  const int valueIndex = keyIndex + 1;
  if (valueIndex >= count || tokens[valueIndex].type != type) return nullptr;
  return &tokens[valueIndex];
}

// Tokenises an option text that must be an object: the number of tokens, or -1 after logging
// "json invalid" for anything else (no tokens, another type, more than maxTokens).
int ParseJsonObject(const char* text, JsonToken* tokens, int maxTokens);

// atoi of the token's text.
int JsonTokenInt(const char* text, const JsonToken& token);

// Copies the token's text into out (capacity bytes with the NUL); false when it does not fit.
bool JsonTokenCopy(const char* text, const JsonToken& token, char* out, int capacity);

}  // namespace kro
