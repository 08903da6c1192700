/*
 * Draws a frame of four coloured quadrants in a chosen pixel layout, and checks or saves I420
 * frames. Drawing the YUV layouts and checking share ToYuv, so expected and drawn values come from
 * the same integer arithmetic. Width and height are taken as even, because chroma planes hold
 * width / 2 by height / 2 samples.
 */
#include "video_capture/test_picture.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "support/png_writer.h"

namespace kro::test {
namespace {

// Converting back to RGB can leave the byte range: luma 255 with neutral chroma gives (298 * 239 +
// 128) >> 8 = 278, which would wrap to 22 without the clamp.
uint8_t Clamp(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

Rgb ColourAt(int x, int y, int width, int height) {
  // The lower half adds 2 and the right half adds 1: in 640x480 the pixel (400, 100) gets index 1,
  // top-right.
  return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height) {
  jpeg_compress_struct compress{};
  jpeg_error_mgr error{};
  compress.err = jpeg_std_error(&error);
  jpeg_create_compress(&compress);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &out, &size);
  compress.image_width = width;
  compress.image_height = height;
  compress.input_components = 3;
  compress.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compress);
  jpeg_set_quality(&compress, 90, TRUE);
  jpeg_start_compress(&compress, TRUE);
  while (compress.next_scanline < compress.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[compress.next_scanline * width * 3]);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  jpeg_finish_compress(&compress);
  // The size is final only after jpeg_finish_compress. The bytes are copied because libjpeg
  // allocated the buffer with malloc and it is freed here.
  std::vector<uint8_t> jpeg(out, out + size);
  jpeg_destroy_compress(&compress);
  free(out);
  return jpeg;
}

}  // namespace

Yuv ToYuv(Rgb c, bool fullRange) {
  // The full-range luma weights add up to 256, so white stays 255. The studio weights add up to
  // 220, so white becomes 219 + 16 = 235. The first quadrant colour, 220, 30, 30, gives 91, 100,
  // 211 in studio range.
  if (fullRange) {
    return {(77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8,
            ((-43 * c.r - 85 * c.g + 128 * c.b + 128) >> 8) + 128,
            ((128 * c.r - 107 * c.g - 21 * c.b + 128) >> 8) + 128};
  }
  return {((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16,
          ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128,
          ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128};
}

std::vector<uint8_t> DrawPattern(PixelLayout layout, int width, int height, bool black) {
  const auto colour = [&](int x, int y) { return black ? kBlack : ColourAt(x, y, width, height); };
  const auto yuv = [&](int x, int y) { return ToYuv(colour(x, y)); };
  std::vector<uint8_t> out;
  switch (layout) {
    case PixelLayout::kI420:
    case PixelLayout::kNv12: {
      out.assign(width * height * 3 / 2, 0);
      uint8_t* u = out.data() + width * height;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[y * width + x] = Clamp(yuv(x, y).y);
      for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
          // Chroma comes from the top-left pixel of each 2x2 block and is not averaged, so colours
          // do not mix at the quadrant borders.
          const Yuv c = yuv(2 * x, 2 * y);
          // I420 stores a whole U plane and then a V plane, each a quarter of the luma size; NV12
          // alternates U and V in rows of width bytes.
          if (layout == PixelLayout::kI420) {
            u[y * (width / 2) + x] = Clamp(c.u);
            u[width * height / 4 + y * (width / 2) + x] = Clamp(c.v);
          } else {
            u[y * width + 2 * x] = Clamp(c.u);
            u[y * width + 2 * x + 1] = Clamp(c.v);
          }
        }
      }
      // Black converts to 16, 128, 128, so the bytes are overwritten to get the all-zero frame.
      if (black) std::fill(out.begin(), out.end(), 0);
      return out;
    }
    case PixelLayout::kYuy2:
    case PixelLayout::kUyvy:
    case PixelLayout::kDvsd: {
      out.resize(width * height * 2);
      const bool yFirst = layout == PixelLayout::kYuy2;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
          // Two neighbouring pixels share four bytes; both keep their luma, and the chroma is that
          // of the left one.
          const Yuv a = yuv(x, y), b = yuv(x + 1, y);
          uint8_t* p = &out[(y * width + x) * 2];
          const uint8_t y0 = Clamp(a.y), y1 = Clamp(b.y), u = Clamp(a.u), v = Clamp(a.v);
          if (yFirst) {
            p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
          } else {
            p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
          }
        }
      }
      if (black) std::fill(out.begin(), out.end(), 0);
      return out;
    }
    case PixelLayout::kRgb24BottomUp:
    case PixelLayout::kRgb24TopDown: {
      const int stride = RgbRowBytes(width);
      out.assign(static_cast<size_t>(stride) * height, 0);
      for (int y = 0; y < height; ++y) {
        // In a bottom-up bitmap of 480 rows, picture row 0 lands in memory row 479.
        const int row = layout == PixelLayout::kRgb24BottomUp ? height - 1 - y : y;
        for (int x = 0; x < width; ++x) {
          const Rgb c = colour(x, y);
          uint8_t* p = &out[row * stride + x * 3];
          p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
      }
      return out;
    }
    // A black frame is a real JPEG of a black picture here, not zero bytes.
    case PixelLayout::kMjpg: {
      std::vector<uint8_t> rgb(width * height * 3);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const Rgb c = colour(x, y);
          uint8_t* p = &rgb[(y * width + x) * 3];
          p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
      }
      return EncodeJpeg(rgb, width, height);
    }
  }
  return out;
}

std::vector<Rgb> RotatedQuadrants(int rotation) {
  const Rgb tl = kQuadrants[0], tr = kQuadrants[1], bl = kQuadrants[2], br = kQuadrants[3];
  // The remainder of a negative angle is negative, so 360 is added: -90 becomes 270. Angles off
  // the quarter turns give the upright order.
  switch ((rotation % 360 + 360) % 360) {
    case 90:
      return {bl, tl, br, tr};
    case 180:
      return {br, bl, tr, tl};
    case 270:
      return {tr, br, tl, bl};
    default:
      return {tl, tr, bl, br};
  }
}

std::string CompareQuadrants(const uint8_t* i420, int width, int height,
                             const std::vector<Rgb>& colours, int tolerance, bool fullRange) {
  static const char* kNames[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
  const uint8_t* u = i420 + width * height;
  const uint8_t* v = u + width * height / 4;
  for (int q = 0; q < 4; ++q) {
    // Rounding down to even picks a pixel whose own colour supplied the chroma sample: for width
    // 100 the columns are 24 and 74.
    const int x = (q % 2 == 0 ? width / 4 : width * 3 / 4) & ~1;
    const int y = (q < 2 ? height / 4 : height * 3 / 4) & ~1;
    const Yuv want = ToYuv(colours[q], fullRange);
    const Yuv got = {i420[y * width + x], u[(y / 2) * (width / 2) + x / 2],
                     v[(y / 2) * (width / 2) + x / 2]};
    if (std::abs(got.y - want.y) > tolerance || std::abs(got.u - want.u) > tolerance ||
        std::abs(got.v - want.v) > tolerance) {
      char text[160];
      std::snprintf(text, sizeof(text), "%s of %dx%d is YUV %d,%d,%d, wanted %d,%d,%d", kNames[q],
                    width, height, got.y, got.u, got.v, want.y, want.u, want.v);
      return text;
    }
  }
  return "";
}

bool SaveI420AsPng(const char* path, const uint8_t* i420, int width, int height) {
  const uint8_t* u = i420 + width * height;
  const uint8_t* v = u + width * height / 4;
  std::vector<uint8_t> bgr;
  bgr.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Undoes the studio-range conversion and stores blue first: 91, 100, 211 comes back as red
      // 220, green 31, blue 31, one step of rounding away from 220, 30, 30.
      const int c = i420[y * width + x] - 16;
      const int d = u[(y / 2) * (width / 2) + x / 2] - 128;
      const int e = v[(y / 2) * (width / 2) + x / 2] - 128;
      bgr.push_back(Clamp((298 * c + 516 * d + 128) >> 8));
      bgr.push_back(Clamp((298 * c - 100 * d - 208 * e + 128) >> 8));
      bgr.push_back(Clamp((298 * c + 409 * e + 128) >> 8));
    }
  }
  return WritePngBgr(path, bgr.data(), width, height);
}

}  // namespace kro::test
