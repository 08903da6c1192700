#include <cstring>

#include "base/json.h"

namespace kro {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool EndsBareValue(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case ',':
    case ':':
    case ']':
    case '}':
    case '\0':
      return true;
    default:
      return false;
  }
}

JsonToken* AllocateToken(JsonTokenizer* state, JsonToken* tokens, unsigned maxTokens) {
  if (state->nextToken >= maxTokens) return nullptr;
  JsonToken* token = &tokens[state->nextToken++];
  token->start = token->end = token->parent = -1;
  token->size = 0;
  return token;
}

void FillToken(JsonToken* token, JsonTokenType type, int start, int end, int parent) {
  token->type = type;
  token->start = start;
  token->end = end;
  token->parent = parent;
  token->size = 0;
}

int ParseString(JsonTokenizer* state, const char* text, unsigned length, JsonToken* tokens,
                unsigned maxTokens) {
  const unsigned start = state->pos;
  ++state->pos;
  for (; state->pos < length && text[state->pos] != '\0'; ++state->pos) {
    const char c = text[state->pos];
    if (c == '"') {
      if (!tokens) return 0;
      JsonToken* token = AllocateToken(state, tokens, maxTokens);
      if (!token) {
        state->pos = start;
        return kJsonNoMemory;
      }
      FillToken(token, JsonTokenType::kString, static_cast<int>(start + 1),
                static_cast<int>(state->pos), state->superToken - 1);
      return 0;
    }
    if (c == '\\' && state->pos + 1 < length) {
      ++state->pos;
      switch (text[state->pos]) {
        case '"':
        case '/':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          ++state->pos;
          for (int i = 0; i < 4 && state->pos < length && text[state->pos] != '\0'; ++i) {
            if (!IsHexDigit(text[state->pos])) {
              state->pos = start;
              return kJsonInvalid;
            }
            ++state->pos;
          }
          --state->pos;
          break;
        default:
          state->pos = start;
          return kJsonInvalid;
      }
    }
  }
  state->pos = start;
  return kJsonIncomplete;
}

int ParsePrimitive(JsonTokenizer* state, const char* text, unsigned length, JsonToken* tokens,
                   unsigned maxTokens) {
  const unsigned start = state->pos;
  for (; state->pos < length && !EndsBareValue(text[state->pos]); ++state->pos) {
    const auto c = static_cast<unsigned char>(text[state->pos]);
    if (c < 0x20 || c >= 0x7F) {
      state->pos = start;
      return kJsonInvalid;
    }
  }
  if (tokens) {
    JsonToken* token = AllocateToken(state, tokens, maxTokens);
    if (!token) {
      state->pos = start;
      return kJsonNoMemory;
    }
    FillToken(token, JsonTokenType::kPrimitive, static_cast<int>(start),
              static_cast<int>(state->pos), state->superToken - 1);
  }
  --state->pos;
  return 0;
}

}  // namespace

int JsonTokenizer::Parse(JsonTokenizer* state, const char* text, unsigned length, JsonToken* tokens,
                         unsigned maxTokens) {
  if (!state || !text) return kJsonInvalid;
  int count = static_cast<int>(state->nextToken);
  for (; state->pos < length; ++state->pos) {
    const char c = text[state->pos];
    if (c == '\0') break;
    switch (c) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
        break;
      case '{':
      case '[': {
        ++count;
        if (!tokens) break;
        JsonToken* token = AllocateToken(state, tokens, maxTokens);
        if (!token) return kJsonNoMemory;
        if (state->superToken > 0) {
          ++tokens[state->superToken - 1].size;
          token->parent = state->superToken - 1;
        }
        token->type = c == '{' ? JsonTokenType::kObject : JsonTokenType::kArray;
        token->start = static_cast<int>(state->pos);
        state->superToken = static_cast<int>(state->nextToken);
        break;
      }
      case '}':
      case ']': {
        if (!tokens) break;
        if (state->nextToken == 0) return kJsonInvalid;
        const JsonTokenType wanted = c == '}' ? JsonTokenType::kObject : JsonTokenType::kArray;
        int index = static_cast<int>(state->nextToken) - 1;
        while (index >= 0) {
          JsonToken& token = tokens[index];
          if (token.start != -1 && token.end == -1) {
            if (token.type != wanted) return kJsonInvalid;
            token.end = static_cast<int>(state->pos) + 1;
            state->superToken = token.parent + 1;
            break;
          }
          if (token.parent == -1) break;
          index = token.parent;
        }
        break;
      }
      case '"': {
        const int result = ParseString(state, text, length, tokens, maxTokens);
        if (result < 0) return result;
        ++count;
        if (tokens && state->superToken > 0) ++tokens[state->superToken - 1].size;
        break;
      }
      case ':':
        state->superToken = static_cast<int>(state->nextToken);
        break;
      case ',':
        if (tokens && state->superToken > 0) {
          const JsonToken& super = tokens[state->superToken - 1];
          if (super.type != JsonTokenType::kObject && super.type != JsonTokenType::kArray) {
            state->superToken = super.parent + 1;
          }
        }
        break;
      default: {
        const int result = ParsePrimitive(state, text, length, tokens, maxTokens);
        if (result < 0) return result;
        ++count;
        if (tokens && state->superToken > 0) ++tokens[state->superToken - 1].size;
        break;
      }
    }
  }
  if (tokens) {
    for (unsigned i = 0; i < state->nextToken; ++i) {
      if (tokens[i].start != -1 && tokens[i].end == -1) return kJsonIncomplete;
    }
  }
  return count;
}

int JsonTokenEquals(const char* text, const JsonToken* token, const char* name) {
  const int type = static_cast<int>(token->type);
  if (type < 0 || type > 3) return type - 3;
  const char* chars = text + token->start;
  const int length = token->end - token->start;
  int i = 0;
  for (; i < length; ++i) {
    if (name[i] == '\0' || chars[i] != name[i]) {
      return static_cast<signed char>(chars[i]) - static_cast<signed char>(name[i]);
    }
  }
  return -static_cast<signed char>(name[i]);
}

}  // namespace kro
