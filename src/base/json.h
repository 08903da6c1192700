// JSON readers: a one-pass lenient tokenizer for option texts, and a format-driven scanner that
// checks event texts against the printf format that built them.
#pragma once

namespace kro {

enum class JsonTokenType : int { kPrimitive = 0, kObject = 1, kArray = 2, kString = 3 };

struct JsonToken {
  JsonTokenType type;
  int start;   // first character; for a string the one after the opening quote
  int end;     // just past the last character; for a string the closing quote
  int size;    // direct children: keys of an object, elements of an array, 1 for a key
  int parent;  // -1 for a top-level token
};

inline constexpr int kJsonNoMemory = -1;
inline constexpr int kJsonInvalid = -2;
inline constexpr int kJsonIncomplete = -3;

// Zero-initialised by the caller before the first Parse.
struct JsonTokenizer {
  unsigned pos;
  unsigned nextToken;
  int superToken;  // index plus one; 0 for none

  // Tokenizes up to length characters or the first NUL. Returns the number of tokens, or one of
  // the error codes above. A null token array only counts and validates.
  static int Parse(JsonTokenizer* state, const char* text, unsigned length, JsonToken* tokens,
                   unsigned maxTokens);
};

// 0 when text[start..end) equals name; otherwise the strcmp-like difference.
int JsonTokenEquals(const char* text, const JsonToken* token, const char* name);

// The number of values stored, or -1 for a conversion other than %d, %ld, %f and %s.
int JsonScan(const char* text, const char* format, ...);

}  // namespace kro
