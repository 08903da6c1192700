// Cuts an H.264 Annex-B buffer at its start codes and pushes each unit, except access-unit
// delimiters, through the capture entry point as an encoded frame.
#pragma once

#include <cstdint>
#include <vector>

namespace kro {

struct AnnexBUnit {
  int offset;  // of the unit's first byte after its start code
  int length;
  int type;  // the unit type, the low five bits of its first byte
};

// The units of buffer, in order; bytes before the first start code are not a unit.
std::vector<AnnexBUnit> SplitAnnexB(const uint8_t* buffer, int length);

// Pushes every unit but delimiters (type 9) with the key-frame flag for types 5, 7 and 8 and the
// last-unit flag on the final one; answers the number of units pushed.
int PushAnnexBFrame(const char* id, int face, int timestamp, int angle, int width, int height,
                    uint8_t* buffer, int length);

}  // namespace kro
