#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/json.h"

namespace kro {
namespace {

// Moves p to its next comma or its end.
const char* NextComma(const char* p) {
  const char* comma = std::strchr(p, ',');
  return comma ? comma : p + std::strlen(p);
}

const char* NextQuote(const char* p) {
  const char* quote = std::strchr(p, '"');
  return quote ? quote : p + std::strlen(p);
}

}  // namespace

int JsonScan(const char* text, const char* format, ...) {
  if (!text || !format || *text == '\0') return 0;
  va_list args;
  va_start(args, format);
  int count = 0;
  char pending = 0;
  bool longFlag = false;
  const char* t = text;
  const char* f = format;
  // A conversion whose letter ends the format is still carried out (or refused).
  while (*f != '\0' || pending != 0) {
    bool converted = false;
    switch (pending) {
      case 0:
        while (*t != '\0' && *t == *f && *f != '%') {
          ++t;
          ++f;
        }
        if (*f == '%') {
          pending = f[1];
          f += f[1] ? 2 : 1;
        } else if (*f != '\0' && *t != '\0') {
          va_end(args);
          return count;
        }
        break;
      case 'l':
        longFlag = true;
        pending = *f;
        if (*f) ++f;
        continue;
      case 'd':
        if (longFlag) {
          *va_arg(args, long*) = std::atol(t);
        } else {
          *va_arg(args, int*) = std::atoi(t);
        }
        t = NextComma(t);
        f = NextComma(f);
        converted = true;
        break;
      case 'f':
        *va_arg(args, double*) = std::atof(t);
        t = NextComma(t);
        f = NextComma(f);
        converted = true;
        break;
      case 's': {
        char* out = va_arg(args, char*);
        while (*t != '\0' && *t != '"') {
          // An escaping backslash is dropped; the character after it is kept whatever it is, but
          // a backslash that ends the text has nothing after it to keep.
          if (*t == '\\') {
            if (t[1] == '\0') {
              ++t;
              break;
            }
            ++t;
          }
          *out++ = *t++;
        }
        *out = '\0';
        f = NextQuote(f);
        converted = true;
        break;
      }
      default:
        va_end(args);
        return -1;
    }
    if (converted) {
      ++count;
      pending = 0;
    }
    if (*t == '\0') break;
  }
  va_end(args);
  return count;
}

}  // namespace kro
