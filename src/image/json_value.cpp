/*
 * Tokens are only start and end offsets, so each helper needs the very text they were parsed from.
 */
#include "image/json_value.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace kro {

int ParseJsonObject(const char* text, JsonToken* tokens, int maxTokens) {
  JsonTokenizer tokenizer{};
  const int count = JsonTokenizer::Parse(&tokenizer, text, static_cast<unsigned>(std::strlen(text)),
                                         tokens, static_cast<unsigned>(maxTokens));
  // The count is tested first, as tokens[0] is not filled when nothing was parsed.
  if (count <= 0 || tokens[0].type != JsonTokenType::kObject) {
    LogError("json invalid");
    return -1;
  }
  return count;
}

int JsonTokenInt(const char* text, const JsonToken& token) {
  char digits[32];
  // A longer number is no int anyway; its first digits are what atoi would read.
  const int length = token.end - token.start;
  constexpr int kRoom = static_cast<int>(sizeof digits) - 1;
  const int kept = length < kRoom ? length : kRoom;
  std::memcpy(digits, text + token.start, static_cast<size_t>(kept > 0 ? kept : 0));
  digits[kept > 0 ? kept : 0] = '\0';
  // Whatever does not begin as a number reads as 0: true gives 0, and 2.9 gives 2.
  return std::atoi(digits);
}

bool JsonTokenCopy(const char* text, const JsonToken& token, char* out, int capacity) {
  const int length = token.end - token.start;
  // A length equal to capacity is refused to leave room for the NUL: 8 bytes take at most 7
  // characters.
  if (length < 0 || length >= capacity) return false;
  std::memcpy(out, text + token.start, static_cast<size_t>(length));
  out[length] = '\0';
  return true;
}

}  // namespace kro
