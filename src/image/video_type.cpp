/*
 * Maps video type numbers to their FOURCC codes through a table, and tells which types are YUV
 * with subsampled chroma.
 */
#include "image/video_type.h"

#include "base/log.h"

namespace kro {
namespace {

// Packs the first character into the lowest byte: "I420" gives 0x30323449. The casts to uint8_t
// keep a negative char from spreading its sign into the higher bytes.
constexpr uint32_t Fourcc(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Indexed by VideoType; entry 0 is no type.
constexpr uint32_t kFourccs[] = {
    kNoFourcc,      Fourcc("I420"), Fourcc("YV12"), Fourcc("24BG"), Fourcc("ABGR"), Fourcc("ARGB"),
    Fourcc("R444"), Fourcc("RGBP"), Fourcc("RGBO"), Fourcc("YUY2"), Fourcc("YV12"), Fourcc("UYVY"),
    Fourcc("MJPG"), Fourcc("NV21"), Fourcc("NV12"), Fourcc("BGRA"),
};
constexpr int kTypeCount = static_cast<int>(sizeof kFourccs / sizeof kFourccs[0]);

}  // namespace

uint32_t FourccOfVideoType(int type) {
  // Rejects 0 as well as numbers past the table, so the index below stays within it.
  if (type <= 0 || type >= kTypeCount) {
    LogError(" not supported pixel format:%d", type);
    return kNoFourcc;
  }
  return kFourccs[type];
}

bool IsSubsampledYuv(int type) {
  switch (static_cast<VideoType>(type)) {
    case VideoType::kI420:
    case VideoType::kYV12:
    case VideoType::kYV12Alias:
    case VideoType::kYUY2:
    case VideoType::kUYVY:
    case VideoType::kNV12:
    case VideoType::kNV21:
      return true;
    // Unknown numbers end here too, without the log entry that FourccOfVideoType makes.
    default:
      return false;
  }
}

}  // namespace kro
