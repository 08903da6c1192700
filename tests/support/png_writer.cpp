/*
 * Builds a whole PNG in memory, then writes it out in one go. WritePngBgr turns the pixels into
 * RGB rows led by a filter byte, Stored wraps them in a zlib stream, and PutChunk frames each part
 * with its length and checksum.
 */
#include "support/png_writer.h"

#include <cstdio>
#include <vector>

namespace kro::test {
namespace {

// Returns the running CRC without the final inversion, which PutChunk applies. The mask 0 - (crc &
// 1) is all ones when the low bit is set, else zero.
uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  // The length counts the data alone, but the checksum also covers the four type bytes, so it
  // starts here.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian(out, Crc(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

// A zlib stream of stored (uncompressed) blocks.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  // Runs at least once, so empty input still gets a final block. A block's length has 16 bits:
  // 70000 bytes become 65535 with flag 0, then 4465 with flag 1.
  do {
    const size_t size = raw.size() - at < 65535 ? raw.size() - at : 65535;
    out.push_back(at + size == raw.size() ? 1 : 0);
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(~size));
    out.push_back(static_cast<uint8_t>(~size >> 8));
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + size);
    at += size;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes: a lone byte 5 gives a = 6 and b = 6, stored as 0x00060006.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(out, b << 16 | a);
  return out;
}

}  // namespace

bool WritePngBgr(const std::string& path, const uint8_t* bgr, int width, int height) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(width * 3 + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const uint8_t* row = bgr + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      raw.push_back(row[3 * x + 2]);
      raw.push_back(row[3 * x + 1]);
      raw.push_back(row[3 * x]);
    }
  }
  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", Stored(raw));
  PutChunk(file, "IEND", {});
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // The file is closed even after a short write, and a failed close counts too, as buffered bytes
  // may be lost there.
  return std::fclose(out) == 0 && written;
}

}  // namespace kro::test
