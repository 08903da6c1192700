// Decoding the JPEG files that the library writes, to check what they show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/test_card.h"
#include "support/png_writer.h"
#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/mjpeg_decoder.h"

namespace kro::test {

inline std::vector<uint8_t> ReadBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(file);
  return bytes;
}

// The decoded picture, or a 0 x 0 image when the bytes are no whole JPEG.
inline I420Image DecodeJpeg(const std::vector<uint8_t>& bytes) {
  int width = 0, height = 0;
  if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes.back() != 0xD9 ||
      libyuv::MJPGSize(bytes.data(), bytes.size(), &width, &height) != 0) {
    return I420Image(0, 0);
  }
  I420Image image(width, height);
  if (libyuv::MJPGToI420(bytes.data(), bytes.size(), image.Y(), width, image.U(), width / 2,
                         image.V(), width / 2, width, height, width, height) != 0) {
    return I420Image(0, 0);
  }
  return image;
}

// Saves an I420 image as a PNG in the working folder, to look at.
inline bool SavePng(const I420Image& image, const std::string& name) {
  std::vector<uint8_t> bgr(static_cast<size_t>(image.width) * image.height * 3);
  libyuv::I420ToRGB24(image.Y(), image.width, image.U(), image.width / 2, image.V(),
                      image.width / 2, bgr.data(), image.width * 3, image.width, image.height);
  return WritePngBgr(name, bgr.data(), image.width, image.height);
}

}  // namespace kro::test
