// Saves pictures as PNG files, so that a test's pictures can be looked at.
#pragma once

#include <cstdint>
#include <string>

namespace kro::test {

// Writes width x height pixels of 3 bytes B, G, R (rows width x 3 bytes apart) as an RGB PNG.
bool WritePngBgr(const std::string& path, const uint8_t* bgr, int width, int height);

}  // namespace kro::test
