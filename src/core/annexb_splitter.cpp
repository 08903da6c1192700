/*
 * Units are described by offsets into the caller's buffer, so nothing is copied and the buffer
 * must stay unchanged until the last push returns. SplitAnnexB finds them, and PushAnnexBFrame
 * filters and flags them.
 */
#include "core/annexb_splitter.h"

#include "kro/kro.h"

namespace kro {
namespace {

constexpr int kDelimiterType = 9;

bool IsKeyUnit(int type) {
  // In H.264 these are the IDR slice and the sequence and picture parameter sets.
  return type == 5 || type == 7 || type == 8;
}

// The length of a start code (3 or 4 bytes) at position, or 0.
int StartCodeAt(const uint8_t* buffer, int length, int position) {
  if (position + 3 <= length && buffer[position] == 0 && buffer[position + 1] == 0) {
    if (buffer[position + 2] == 1) return 3;
    if (position + 4 <= length && buffer[position + 2] == 0 && buffer[position + 3] == 1) return 4;
  }
  return 0;
}

}  // namespace

std::vector<AnnexBUnit> SplitAnnexB(const uint8_t* buffer, int length) {
  std::vector<AnnexBUnit> units;
  if (!buffer || length <= 0) return units;
  int unitStart = -1;
  for (int position = 0; position < length;) {
    const int code = StartCodeAt(buffer, length, position);
    if (code == 0) {
      ++position;
      continue;
    }
    // Back-to-back start codes yield no empty unit. The bytes 00 00 00 01 65 AA 00 00 01 41 give
    // {4, 2, 5} and {9, 1, 1}.
    if (unitStart >= 0 && position > unitStart) {
      units.push_back({unitStart, position - unitStart, buffer[unitStart] & 0x1F});
    }
    position += code;
    unitStart = position;
  }
  if (unitStart >= 0 && unitStart < length) {
    units.push_back({unitStart, length - unitStart, buffer[unitStart] & 0x1F});
  }
  return units;
}

int PushAnnexBFrame(const char* id, int face, int timestamp, int angle, int width, int height,
                    uint8_t* buffer, int length) {
  std::vector<AnnexBUnit> units = SplitAnnexB(buffer, length);
  // Delimiters go before the loop, so that the last-unit flag lands on a unit that is really
  // pushed.
  std::erase_if(units, [](const AnnexBUnit& unit) { return unit.type == kDelimiterType; });
  int pushed = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    KroEncodedFrameInfo info{0, units[i].length};
    if (IsKeyUnit(units[i].type)) info.flags |= KRO_FRAME_KEY;
    if (i + 1 == units.size()) info.flags |= KRO_FRAME_LAST_UNIT;
    // Fresh copies for each unit, since the call takes pointers and could change them.
    int w = width, h = height;
    Kro_OnVideoCapture(id, face, timestamp, angle, &w, &h, buffer + units[i].offset, &info);
    ++pushed;
  }
  return pushed;
}

}  // namespace kro
