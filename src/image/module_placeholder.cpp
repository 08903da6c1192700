#include "kro/kro.h"

// The image exports arrive with the image sources; until then every conversion fails.
extern "C" int Kro_ConvertToI420(uint8_t*, int, const uint8_t*, int, int, int, int, int, int*, int*,
                                 int) {
  return -1;
}
extern "C" int Kro_ConvertFromI420(uint8_t*, int, const uint8_t*, int, int) {
  return -1;
}
extern "C" int Kro_ScaleI420(const uint8_t*, int, int, uint8_t*, int, int) {
  return -1;
}
