// The image exports: every layout with the right colours, the crop, rotation and flip rules,
// and sizes that must be refused without a byte read or written outside the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "image/test_card.h"
#include "kro/kro.h"
#include "libyuv/convert.h"
#include "support/guarded_buffer.h"
#include "support/import_hook.h"
#include "support/log_capture.h"

namespace {

using kro::test::GuardedBuffer;
using kro::test::I420Image;
using kro::test::kBlue;
using kro::test::kGreen;
using kro::test::kRed;
using kro::test::kWhite;
using kro::test::LogCapture;
using kro::test::Yuv;

// Components are plain ints from 0 to 255, whatever bit depth the layout stores, so values read
// from packed memory compare directly with the wanted ones in kSamples.
struct Rgb {
  int r, g, b;
};

// The pixel readers below have this size built in and fit no other picture. 64 is a multiple of 8
// and 48 a multiple of 4, so the size rounding of Kro_ConvertToI420 leaves it alone and a round
// trip must report exactly 64 x 48.
constexpr int kW = 64;
constexpr int kH = 48;

// Reads a 16-bit pixel low byte first, one byte at a time, so p needs no alignment: the bytes 0x34
// 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Stretches a field of the given bit count to 0 .. 255 so that the largest value maps to 255: 31
// in 5 bits gives 31 * 255 / 31 = 255, and 16 gives 131 because the division truncates.
int Expand(int value, int bits) {
  return value * 255 / ((1 << bits) - 1);
}

// How one pixel of each layout reads back, for the layouts that store colour as RGB.
using RgbReader = std::function<Rgb(const uint8_t* image, int x, int y)>;
// One row of the RGB table: the test packs the card as type, reads the samples through read, then
// converts the same bytes back and allows tolerance. Layouts with fewer bits per colour need a
// larger tolerance.
struct RgbLayout {
  int type;
  const char* name;
  int bytesPerPixel;
  int tolerance;  // after a round trip, per I420 component
  RgbReader read;
};

const RgbLayout kRgbLayouts[] = {
    {KRO_VIDEO_RGB24, "RGB24", 3, 6,
     [](const uint8_t* p, int x, int y) {
       // Rows follow each other without padding, here and in the other readers, so a pixel's index
       // is y * kW + x. In memory the order is blue, green, red.
       p += (y * kW + x) * 3;
       return Rgb{p[2], p[1], p[0]};
     }},
    {KRO_VIDEO_ABGR, "ABGR", 4, 6,
     [](const uint8_t* p, int x, int y) {
       // The layout name spells a little-endian word from its top byte down, so ABGR lies in
       // memory as R, G, B, A.
       p += (y * kW + x) * 4;
       return Rgb{p[0], p[1], p[2]};
     }},
    {KRO_VIDEO_ARGB, "ARGB", 4, 6,
     [](const uint8_t* p, int x, int y) {
       p += (y * kW + x) * 4;
       return Rgb{p[2], p[1], p[0]};
     }},
    {KRO_VIDEO_BGRA, "BGRA", 4, 6,
     [](const uint8_t* p, int x, int y) {
       // Alpha is the first byte in memory here, so the colours start at p[1].
       p += (y * kW + x) * 4;
       return Rgb{p[1], p[2], p[3]};
     }},
    {KRO_VIDEO_ARGB4444, "ARGB4444", 2, 24,
     [](const uint8_t* p, int x, int y) {
       const int w = Word(p + (y * kW + x) * 2);
       // The shift binds tighter than the mask, so w >> 8 & 15 is (w >> 8) & 15. The top four bits
       // are alpha and are ignored: 0x0F00 reads as red 15, which expands to 255.
       return Rgb{Expand(w >> 8 & 15, 4), Expand(w >> 4 & 15, 4), Expand(w & 15, 4)};
     }},
    {KRO_VIDEO_RGB565, "RGB565", 2, 12,
     [](const uint8_t* p, int x, int y) {
       const int w = Word(p + (y * kW + x) * 2);
       // Red needs no mask because Word returns at most 16 bits, so five remain after the shift by
       // 11. Green has six bits, hence 63 and its own width for Expand.
       return Rgb{Expand(w >> 11, 5), Expand(w >> 5 & 63, 6), Expand(w & 31, 5)};
     }},
    {KRO_VIDEO_ARGB1555, "ARGB1555", 2, 12,
     [](const uint8_t* p, int x, int y) {
       const int w = Word(p + (y * kW + x) * 2);
       // Bit 15 is alpha, so red must be masked with 31 after the shift; without the mask a set
       // alpha bit would add 32 to it.
       return Rgb{Expand(w >> 10 & 31, 5), Expand(w >> 5 & 31, 5), Expand(w & 31, 5)};
     }},
};

// How the YUV layouts store one pixel.
using YuvReader = std::function<Yuv(const uint8_t* image, int x, int y)>;
// Unlike RgbLayout this holds the whole byte count, since the layouts take either 1.5 or 2 bytes
// per pixel. It has no tolerance: these layouts only rearrange samples, so the test compares them
// exactly.
struct YuvLayout {
  int type;
  const char* name;
  size_t bytes;
  YuvReader read;
};

constexpr int kLuma = kW * kH;
const YuvLayout kYuvLayouts[] = {
    {KRO_VIDEO_YV12, "YV12", kLuma * 3 / 2,
     [](const uint8_t* p, int x, int y) {
       // Chroma is half size both ways and V comes before U. For x = 16, y = 12, c is 6 * 32 + 8 =
       // 200, so V is at 3072 + 200 = 3272 and U one quarter plane of 768 bytes later, at 4040.
       const int c = (y / 2) * (kW / 2) + x / 2;
       return Yuv{p[y * kW + x], p[kLuma + kLuma / 4 + c], p[kLuma + c]};
     }},
    {KRO_VIDEO_YV12_SAME, "YV12 (second number)", kLuma * 3 / 2,
     [](const uint8_t* p, int x, int y) {
       const int c = (y / 2) * (kW / 2) + x / 2;
       return Yuv{p[y * kW + x], p[kLuma + kLuma / 4 + c], p[kLuma + c]};
     }},
    {KRO_VIDEO_YUY2, "YUY2", kLuma * 2,
     [](const uint8_t* p, int x, int y) {
       // Two neighbouring pixels share four bytes, Y0 U Y1 V. Clearing the low bit of x finds the
       // pair: x = 17 starts at pixel 16 and takes its luma from byte 2.
       const uint8_t* pair = p + (y * kW + (x & ~1)) * 2;
       return Yuv{pair[(x & 1) * 2], pair[1], pair[3]};
     }},
    {KRO_VIDEO_UYVY, "UYVY", kLuma * 2,
     [](const uint8_t* p, int x, int y) {
       // The same pairs with chroma first, U Y0 V Y1, so luma sits at bytes 1 and 3.
       const uint8_t* pair = p + (y * kW + (x & ~1)) * 2;
       return Yuv{pair[1 + (x & 1) * 2], pair[0], pair[2]};
     }},
    {KRO_VIDEO_NV12, "NV12", kLuma * 3 / 2,
     [](const uint8_t* p, int x, int y) {
       // One interleaved chroma plane follows the luma. Its rows hold kW / 2 pairs, that is kW
       // bytes, so the row step is kW, and x with its low bit cleared is already the byte offset
       // of the pair.
       const uint8_t* uv = p + kLuma + (y / 2) * kW + (x & ~1);
       return Yuv{p[y * kW + x], uv[0], uv[1]};
     }},
    {KRO_VIDEO_NV21, "NV21", kLuma * 3 / 2,
     [](const uint8_t* p, int x, int y) {
       const uint8_t* vu = p + kLuma + (y / 2) * kW + (x & ~1);
       return Yuv{p[y * kW + x], vu[1], vu[0]};
     }},
};

// A point to probe with its colour in both forms: yuv for the I420 and YUV checks, rgb for the RGB
// readers. Points well inside a quadrant keep shared chroma and JPEG blocks from mixing in a
// neighbour's colour.
struct Sample {
  int x, y;
  Yuv yuv;
  Rgb rgb;
};
// Quadrant centres of the test card with their colours.
const Sample kSamples[] = {
    {kW / 4, kH / 4, kRed, {255, 0, 0}},
    {kW * 3 / 4, kH / 4, kGreen, {0, 255, 0}},
    {kW / 4, kH * 3 / 4, kBlue, {0, 0, 255}},
    {kW * 3 / 4, kH * 3 / 4, kWhite, {255, 255, 255}},
};

// Converts packed back to I420 of the card's size and checks the four colours.
void ExpectRoundTrip(int type, const uint8_t* packed, int size, int tolerance) {
  I420Image back(kW, kH);
  // Both are in-out arguments: they carry the wanted size into the call and the delivered size out
  // of it.
  int width = kW, height = kH;
  ASSERT_EQ(
      Kro_ConvertToI420(back.data.data(), type, packed, size, kW, kH, 0, 0, &width, &height, 0), 0);
  EXPECT_EQ(width, kW);
  EXPECT_EQ(height, kH);
  for (const Sample& s : kSamples) {
    EXPECT_TRUE(kro::test::Near(back.At(s.x, s.y), s.yuv, tolerance))
        << "at " << s.x << "," << s.y << ": " << back.At(s.x, s.y) << " wanted " << s.yuv;
  }
}

// Reads the packed bytes with the table's own reader before converting back. The round trip alone
// would not notice two channels swapped in both directions.
TEST(Convert, RgbLayoutsHoldTheRightColoursAndComeBack) {
  const I420Image card = kro::test::TestCard(kW, kH);
  for (const RgbLayout& layout : kRgbLayouts) {
    SCOPED_TRACE(layout.name);
    GuardedBuffer packed(static_cast<size_t>(kLuma) * layout.bytesPerPixel);
    ASSERT_EQ(Kro_ConvertFromI420(packed.Data(), layout.type, card.data.data(), kW, kH), 0);
    for (const Sample& s : kSamples) {
      const Rgb rgb = layout.read(packed.Data(), s.x, s.y);
      // 24 covers one step of the coarsest layout: with four bits per colour a step is 255 / 15 =
      // 17.
      EXPECT_NEAR(rgb.r, s.rgb.r, 24) << s.x << "," << s.y;
      EXPECT_NEAR(rgb.g, s.rgb.g, 24) << s.x << "," << s.y;
      EXPECT_NEAR(rgb.b, s.rgb.b, 24) << s.x << "," << s.y;
    }
    ExpectRoundTrip(layout.type, packed.Data(), static_cast<int>(packed.Size()), layout.tolerance);
  }
}

TEST(Convert, YuvLayoutsHoldTheRightSamplesAndComeBack) {
  const I420Image card = kro::test::TestCard(kW, kH);
  for (const YuvLayout& layout : kYuvLayouts) {
    SCOPED_TRACE(layout.name);
    GuardedBuffer packed(layout.bytes);
    ASSERT_EQ(Kro_ConvertFromI420(packed.Data(), layout.type, card.data.data(), kW, kH), 0);
    for (const Sample& s : kSamples) {
      // Tolerance 0 holds because the samples lie in flat areas, where sharing or repeating chroma
      // between rows changes no value.
      EXPECT_TRUE(kro::test::Near(layout.read(packed.Data(), s.x, s.y), s.yuv, 0))
          << layout.read(packed.Data(), s.x, s.y) << " wanted " << s.yuv;
    }
    ExpectRoundTrip(layout.type, packed.Data(), static_cast<int>(packed.Size()), 0);
  }
}

TEST(Convert, MjpgIsAWholeJpegThatDecodesToThePicture) {
  const I420Image card = kro::test::TestCard(kW, kH);
  // The converter is told no capacity, so the buffer must be as large as the I420 picture, here
  // 4608 bytes, the limit it keeps to for a JPEG.
  std::vector<uint8_t> jpeg(kLuma * 3 / 2);
  const int size = Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), kW, kH);
  // For MJPG success is the byte count, not 0. The assertion also keeps the indexes below inside
  // the data, since a failure returns -1.
  ASSERT_GT(size, 4);
  // A JPEG stream starts with FF D8 and ends with FF D9. Finding the end marker in the last two
  // bytes shows that the returned size is the exact length of the stream.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[size - 2], 0xFF);
  EXPECT_EQ(jpeg[size - 1], 0xD9);
  // Copying into a buffer of exactly size bytes puts the no-access page right behind the stream,
  // so a decoder that reads too far faults here.
  GuardedBuffer exact(static_cast<size_t>(size));
  exact.Assign(jpeg.data());
  ExpectRoundTrip(KRO_VIDEO_MJPG, exact.Data(), size, 8);
}

// A cut or turned MJPG picture is the same cut of the whole decoded picture, whatever its width.
TEST(Convert, MjpgIsCutAndTurnedLikeTheDecodedPicture) {
  struct Case {
    int srcWidth, cropX, cropY, width, height, rotation;
  };
  // The cases mix whole pictures and cuts, offsets that need rounding (13, 6), the four rotations,
  // and a width of 60 that is no multiple of 8 or 16.
  const Case cases[] = {
      {64, 16, 8, 32, 24, 0}, {64, 13, 6, 40, 24, 90}, {64, 0, 0, 64, 40, 180},
      {60, 0, 0, 60, 48, 0},  {60, 4, 0, 56, 48, 270}, {64, 32, 24, 32, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcWidth << " wide, " << c.cropX << "," << c.cropY << " "
                                    << c.width << "x" << c.height << " @" << c.rotation);
    const I420Image card = kro::test::TestCard(c.srcWidth, kH);
    std::vector<uint8_t> jpeg(card.data.size());
    const int size =
        Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), c.srcWidth, kH);
    ASSERT_GT(size, 0);
    GuardedBuffer exact(static_cast<size_t>(size));
    exact.Assign(jpeg.data());
    I420Image decoded(c.srcWidth, kH);
    // libyuv decodes the whole picture directly, without the converter under test. Cutting that
    // I420 picture gives the expected bytes, so JPEG loss is the same on both sides and the
    // comparison can be exact.
    ASSERT_EQ(libyuv::MJPGToI420(exact.Data(), exact.Size(), decoded.Y(), c.srcWidth, decoded.U(),
                                 c.srcWidth / 2, decoded.V(), c.srcWidth / 2, c.srcWidth, kH,
                                 c.srcWidth, kH),
              0);

    // The output size is rounded down to a multiple of 8 wide and 4 high: 60 x 48 becomes 56 x 48,
    // or 4032 bytes. A quarter turn swaps the sides but not their product, so the count holds for
    // every rotation.
    const size_t bytes = static_cast<size_t>(c.width & ~7) * (c.height & ~3) * 3 / 2;
    GuardedBuffer want(bytes);
    int wantWidth = c.width, wantHeight = c.height;
    // The size argument is 0 and the call must still succeed: for uncompressed sources the extent
    // follows from width and height, while the MJPG call below passes the real length.
    ASSERT_EQ(Kro_ConvertToI420(want.Data(), KRO_VIDEO_I420, decoded.data.data(), 0, c.srcWidth, kH,
                                c.cropX, c.cropY, &wantWidth, &wantHeight, c.rotation),
              0);
    GuardedBuffer got(bytes);
    int width = c.width, height = c.height;
    ASSERT_EQ(Kro_ConvertToI420(got.Data(), KRO_VIDEO_MJPG, exact.Data(), size, c.srcWidth, kH,
                                c.cropX, c.cropY, &width, &height, c.rotation),
              0);
    EXPECT_EQ(width, wantWidth);
    EXPECT_EQ(height, wantHeight);
    EXPECT_EQ(std::memcmp(got.Data(), want.Data(), bytes), 0);
  }
}

// Stands in for malloc in the library's import table, so its calling convention and signature must
// match malloc's.
void* __cdecl NoMemory(size_t) {
  return nullptr;
}

// A cut JPEG picture is decoded whole into memory of its own: without it, the cut is a logged
// failure.
TEST(Convert, ACutJpegPictureWithoutMemoryFailsCleanly) {
  const I420Image card = kro::test::TestCard(kW, kH);
  std::vector<uint8_t> jpeg(card.data.size());
  const int size = Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), kW, kH);
  ASSERT_GT(size, 0);
  GuardedBuffer out(card.data.size() / 2);
  LogCapture log;
  // Installed only after the JPEG is made, so encoding still gets its memory. The replacement
  // lasts until the end of the test, which covers the conversion below.
  const kro::test::ScopedImport failing(GetModuleHandleW(L"kro.dll"), "msvcrt.dll", "malloc",
                                        reinterpret_cast<void*>(&NoMemory));
  ASSERT_TRUE(failing.Original());
  // Half the width makes this a cut, and out holds exactly its 32 x 48 picture, half the bytes of
  // the card.
  int width = kW / 2, height = kH;
  EXPECT_EQ(Kro_ConvertToI420(out.Data(), KRO_VIDEO_MJPG, jpeg.data(), size, kW, kH, 0, 0, &width,
                              &height, 0),
            -1);
  EXPECT_TRUE(log.Contains("out of memory for a JPEG picture"));
}

TEST(Convert, PlainCopyWhenNothingChanges) {
  const I420Image card = kro::test::TestCard(640, 480);
  // 642 rounds down to 640, so it also matches the source and takes the copy path, yet the
  // caller's 642 is not rewritten.
  for (int wanted : {640, 642}) {
    std::vector<uint8_t> out(card.data.size(), 0);
    int width = wanted, height = 480;
    EXPECT_EQ(Kro_ConvertToI420(out.data(), KRO_VIDEO_I420, card.data.data(), 0, 640, 480, 0, 0,
                                &width, &height, 0),
              0);
    EXPECT_EQ(out, card.data);
    EXPECT_EQ(width, wanted) << "the plain copy leaves the size as it came";
    EXPECT_EQ(height, 480);
  }
}

TEST(Convert, OutputSizeIsRoundedAndRotated) {
  // The sizes here are the expected results. The wanted size is 1366 x 768 in each case; 1366
  // rounds down to 1360, and 90 and 270 swap the sides.
  struct Case {
    int rotation, width, height;
  };
  // A YUY2 picture with red on the left half and blue on the right.
  const int w = 1366, h = 768;
  std::vector<uint8_t> yuy2(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      // The colour is chosen per pixel pair, as two YUY2 pixels share U and V. The pair at 682
      // therefore stays red although the middle is at 683; the probes below are far from that
      // edge.
      const Yuv c = x < w / 2 ? kRed : kBlue;
      uint8_t* p = &yuy2[(static_cast<size_t>(y) * w + x) * 2];
      p[0] = p[2] = static_cast<uint8_t>(c.y);
      p[1] = static_cast<uint8_t>(c.u);
      p[3] = static_cast<uint8_t>(c.v);
    }
  }
  for (const Case c :
       {Case{0, 1360, 768}, Case{90, 768, 1360}, Case{180, 1360, 768}, Case{270, 768, 1360}}) {
    SCOPED_TRACE(c.rotation);
    GuardedBuffer out(static_cast<size_t>(1360) * 768 * 3 / 2);
    int width = w, height = h;
    ASSERT_EQ(Kro_ConvertToI420(out.Data(), KRO_VIDEO_YUY2, yuy2.data(), 0, w, h, 0, 0, &width,
                                &height, c.rotation),
              0);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    // The image is sized from the returned values, so the two size assertions above must come
    // first: they guarantee that it holds as many bytes as the copy writes.
    I420Image image(width, height);
    std::memcpy(image.data.data(), out.Data(), out.Size());
    // Where the left (red) half of the source ends up.
    const int q = 8;
    const Yuv first = image.At(q, q);
    const Yuv last = image.At(width - q, height - q);
    // A quarter turn clockwise moves the left column to the top row, so red is still at the top
    // left for 90. After 180 it is on the right and after 270 at the bottom, so blue comes first.
    const bool redFirst = c.rotation == 0 || c.rotation == 90;
    EXPECT_TRUE(kro::test::Near(first, redFirst ? kRed : kBlue, 2)) << first;
    EXPECT_TRUE(kro::test::Near(last, redFirst ? kBlue : kRed, 2)) << last;
  }
}

TEST(Convert, CropOffsetsAreRoundedDown) {
  const int w = 64, h = 48;
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  // Every pixel's grey level names its position.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &argb[(static_cast<size_t>(y) * w + x) * 4];
      // The largest level is 63 * 2 + 47 = 173, so nothing wraps. Starting at the unrounded 13, 6
      // would give level 32 where 8, 4 gives 20, so missing rounding shows in the first sample.
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 2 + y);
      p[3] = 255;
    }
  }
  // The uncut conversion supplies the expected luma, so the test need not know the RGB to luma
  // formula.
  I420Image reference(w, h);
  int width = w, height = h;
  ASSERT_EQ(Kro_ConvertToI420(reference.data.data(), KRO_VIDEO_ARGB, argb.data(), 0, w, h, 0, 0,
                              &width, &height, 0),
            0);
  I420Image cropped(32, 16);
  width = 32;
  height = 16;
  ASSERT_EQ(Kro_ConvertToI420(cropped.data.data(), KRO_VIDEO_ARGB, argb.data(), 0, w, h, 13, 6,
                              &width, &height, 0),
            0);
  EXPECT_EQ(cropped.Y()[0], reference.Y()[4 * w + 8]) << "the crop starts at 8, 4";
  // The last luma sample is row 15, column 31 of the cut, which is row 19, column 39 of the
  // source. Together with the first sample it checks the row step as well as the start.
  EXPECT_EQ(cropped.Y()[16 * 32 - 1], reference.Y()[(4 + 15) * w + 8 + 31]);
}

TEST(Convert, BottomUpRowsComeOutUpright) {
  const int w = 640, h = 480;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // Stored bottom-up: the first row in memory is the picture's last, which is blue.
  for (int row = 0; row < h; ++row) {
    const bool pictureTop = row >= h / 2;
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(row) * w + x) * 3];
      p[0] = pictureTop ? 0 : 255;  // B
      p[1] = 0;
      p[2] = pictureTop ? 255 : 0;  // R
    }
  }
  I420Image out(w, h);
  int width = w, height = h;
  // The negative height says the rows are stored bottom first; the wanted height stays positive.
  // Memory row 479, which is red, must become output row 0.
  ASSERT_EQ(Kro_ConvertToI420(out.data.data(), KRO_VIDEO_RGB24, rgb.data(), 0, w, -h, 0, 0, &width,
                              &height, 0),
            0);
  EXPECT_GT(out.At(10, 10).v, 200) << "top is red";
  EXPECT_GT(out.At(10, h - 10).u, 200) << "bottom is blue";
}

TEST(Convert, UnknownTypesAreRefusedAndNamed) {
  LogCapture log;
  uint8_t dst[96] = {};
  const uint8_t src[96] = {};
  // Both directions log the same text, so two lines are expected per type. One capture can serve
  // the whole loop because the text ends with the type's number.
  for (int type : {0, 16, -3}) {
    int width = 8, height = 8;
    EXPECT_EQ(Kro_ConvertToI420(dst, type, src, 96, 8, 8, 0, 0, &width, &height, 0), -1);
    EXPECT_EQ(Kro_ConvertFromI420(dst, type, src, 8, 8), -1);
    EXPECT_EQ(log.Count(" not supported pixel format:" + std::to_string(type)), 2) << type;
  }
  for (uint8_t byte : dst) ASSERT_EQ(byte, 0) << "dst untouched";
}

// Each layout's 2 x 2 picture in a buffer of exactly its bytes before a no-access page.
TEST(Convert, TinyPacked2x2WritesExactlyItsBytes) {
  // A 2 x 2 I420 picture is 4 luma bytes plus one U and one V. The source is guarded as well, so
  // reading a seventh byte would fault just as writing past the output would.
  const I420Image card = kro::test::TestCard(2, 2);
  GuardedBuffer src(6);
  src.Assign(card.data.data());
  struct Case {
    int type;
    size_t bytes;
  };
  const Case cases[] = {
      {KRO_VIDEO_I420, 6},      {KRO_VIDEO_YV12, 6},     {KRO_VIDEO_RGB24, 12},
      {KRO_VIDEO_ABGR, 16},     {KRO_VIDEO_ARGB, 16},    {KRO_VIDEO_ARGB4444, 8},
      {KRO_VIDEO_RGB565, 8},    {KRO_VIDEO_ARGB1555, 8}, {KRO_VIDEO_YUY2, 8},
      {KRO_VIDEO_YV12_SAME, 6}, {KRO_VIDEO_UYVY, 8},     {KRO_VIDEO_NV21, 6},
      {KRO_VIDEO_NV12, 6},      {KRO_VIDEO_BGRA, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    GuardedBuffer out(c.bytes);
    EXPECT_EQ(Kro_ConvertFromI420(out.Data(), c.type, src.Data(), 2, 2), 0);
  }
}

// Sizes below the converter's least cut are failures named in the log like the others.
TEST(Convert, SizesBelowTheLeastCutAreLoggedFailures) {
  const I420Image card = kro::test::TestCard(16, 8);
  GuardedBuffer dst(16 * 8 * 3 / 2);
  // Widths round down to multiples of 8 and heights to multiples of 4, so 7 x 8 loses its width
  // and 16 x 3 its height; one bad side is enough.
  for (const auto& [w, h] : {std::pair{7, 8}, std::pair{16, 3}, std::pair{0, 0}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // A fresh capture per size is needed, since the expected line is the same for all three: it
    // shows the source size 16x8, not the wanted one.
    LogCapture log;
    int width = w, height = h;
    EXPECT_EQ(Kro_ConvertToI420(dst.Data(), KRO_VIDEO_I420, card.data.data(), 0, 16, 8, 0, 0,
                                &width, &height, 90),
              -1);
    EXPECT_EQ(log.Count("-1=ConvertToI420(1,[0,0+16x8],90)"), 1);
  }
}

// Sizes whose planes do not fit width x height x 3 / 2 bytes, or whose byte counts overflow,
// are refused before anything is read; the buffers end at a no-access page.
TEST(Convert, OddAndHugeSizesAreRefusedWithinTheBuffers) {
  struct Case {
    int width, height;
  };
  // Odd sides round chroma up: 5 x 5 needs 25 + 2 * 9 = 43 bytes, but 5 * 5 * 3 / 2 is 37. Zero
  // sides hold no picture, 100000 squared exceeds 32 bits, and 0x40000000 * 2 is one more than the
  // largest int.
  for (const Case c : {Case{5, 5}, Case{6, 5}, Case{5, 6}, Case{1, 1}, Case{0, 4}, Case{4, 0},
                       Case{100000, 100000}, Case{0x40000000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    GuardedBuffer src(64);
    GuardedBuffer dst(64);
    EXPECT_EQ(Kro_ConvertFromI420(dst.Data(), KRO_VIDEO_ARGB, src.Data(), c.width, c.height), -1);
    EXPECT_EQ(Kro_ConvertFromI420(dst.Data(), KRO_VIDEO_I420, src.Data(), c.width, c.height), -1);
    EXPECT_EQ(Kro_ConvertFromI420(dst.Data(), KRO_VIDEO_MJPG, src.Data(), c.width, c.height), -1);
    // The bad size is tried as source and then as target, each time against a valid 4 x 4 picture
    // of 24 bytes, so the refusal can only come from the bad side.
    EXPECT_EQ(Kro_ScaleI420(src.Data(), c.width, c.height, dst.Data(), 4, 4), -1);
    EXPECT_EQ(Kro_ScaleI420(src.Data(), 4, 4, dst.Data(), c.width, c.height), -1);
    int width = 8, height = 4;
    EXPECT_EQ(Kro_ConvertToI420(dst.Data(), KRO_VIDEO_NV12, src.Data(), 64, c.width, c.height, 0, 0,
                                &width, &height, 0),
              -1);
  }
  // I420 of the wanted size is copied as it is; a size whose bytes overflow is no such copy.
  GuardedBuffer src(64);
  GuardedBuffer dst(64);
  // Both sides are already rounded and the product is 2 to the power of 34, whose low 32 bits are
  // 0. A count kept in 32 bits would look like an empty copy that succeeds.
  int width = 0x40000000, height = 0x10;
  EXPECT_EQ(Kro_ConvertToI420(dst.Data(), KRO_VIDEO_I420, src.Data(), 64, width, height, 0, 0,
                              &width, &height, 0),
            -1);
}

TEST(Convert, CropsThatLeaveTheSourceAreRefused) {
  struct Case {
    int cropX, cropY, width, height, rotation;
  };
  const I420Image card = kro::test::TestCard(16, 8);
  GuardedBuffer src(card.data.size());
  src.Assign(card.data.data());
  // Against the 16 x 8 source: 8 + 16 ends at 24, 4 + 8 ends at 12, 24 is too wide, -8 starts
  // before the row, and 45 is no quarter turn.
  for (const Case c : {Case{8, 0, 16, 8, 0}, Case{0, 4, 16, 8, 0}, Case{0, 0, 24, 8, 0},
                       Case{-8, 0, 8, 4, 0}, Case{0, 0, 16, 8, 45}}) {
    SCOPED_TRACE(testing::Message() << c.cropX << "," << c.cropY << " " << c.width << "x"
                                    << c.height << " @" << c.rotation);
    GuardedBuffer dst(static_cast<size_t>(c.width) * c.height * 3 / 2);
    int width = c.width, height = c.height;
    // Here the source is claimed to be 4 x 2, smaller than the smallest wanted picture of 8 x 4.
    // Its 32 ARGB bytes would fit in src, so the sizes alone must cause the refusal.
    EXPECT_EQ(Kro_ConvertToI420(dst.Data(), KRO_VIDEO_ARGB, src.Data(), 0, 4, 2, c.cropX, c.cropY,
                                &width, &height, c.rotation),
              -1);
    width = c.width;
    height = c.height;
    EXPECT_EQ(Kro_ConvertToI420(dst.Data(), KRO_VIDEO_I420, src.Data(), 0, 16, 8, c.cropX, c.cropY,
                                &width, &height, c.rotation == 0 ? 90 : c.rotation),
              c.cropX == 0 && c.cropY == 0 && c.width == 16 && c.rotation == 0 ? 0 : -1);
  }
  // The plain copy of a whole frame: offsets that survive rounding move the crop out of it.
  for (const auto& [x, y, result] : {std::tuple{8, 0, -1}, std::tuple{0, 4, -1}, {7, 3, 0}}) {
    GuardedBuffer dst(card.data.size());
    // 7 rounds down to 0 and 3 to 0, so that crop is still the whole frame and is copied. 8 and 4
    // stay as they are and would run past the 16 x 8 source.
    int width = 16, height = 8;
    EXPECT_EQ(Kro_ConvertToI420(dst.Data(), KRO_VIDEO_I420, src.Data(), 0, 16, 8, x, y, &width,
                                &height, 0),
              result)
        << x << "," << y;
  }
}

TEST(Convert, NegativeHeightFlipsWithinTheBuffer) {
  const I420Image card = kro::test::TestCard(16, 8);
  GuardedBuffer src(card.data.size());
  src.Assign(card.data.data());
  GuardedBuffer copy(card.data.size());
  // A negative height flips in this direction too. Row 1 of the copy is row 6 of the card, so the
  // point 2, 1 shows the bottom left blue, exactly, as nothing is recoded.
  ASSERT_EQ(Kro_ConvertFromI420(copy.Data(), KRO_VIDEO_I420, src.Data(), 16, -8), 0);
  I420Image flipped(16, 8);
  std::memcpy(flipped.data.data(), copy.Data(), copy.Size());
  EXPECT_TRUE(kro::test::Near(flipped.At(2, 1), kBlue, 0)) << flipped.At(2, 1);
  GuardedBuffer argb(16 * 8 * 4);
  EXPECT_EQ(Kro_ConvertFromI420(argb.Data(), KRO_VIDEO_ARGB, src.Data(), 16, -8), 0);
  EXPECT_GT(argb.Data()[0], 200) << "the first pixel is blue";
  GuardedBuffer scaled(8 * 4 * 3 / 2);
  // Only success is checked here; the guarded buffers catch a flipped source that is read outside
  // its 192 bytes or a result larger than 8 x 4.
  EXPECT_EQ(Kro_ScaleI420(src.Data(), 16, -8, scaled.Data(), 8, 4), 0);
}

TEST(Convert, BottomUpJpegDecodesFlipped) {
  const I420Image card = kro::test::TestCard(kW, kH);
  std::vector<uint8_t> jpeg(card.data.size());
  // The flip happens while encoding, so the stream itself holds the turned picture and is decoded
  // below with a plain positive height.
  const int size = Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), kW, -kH);
  ASSERT_GT(size, 0);
  I420Image back(kW, kH);
  int width = kW, height = kH;
  ASSERT_EQ(Kro_ConvertToI420(back.data.data(), KRO_VIDEO_MJPG, jpeg.data(), size, kW, kH, 0, 0,
                              &width, &height, 0),
            0);
  const auto q = kro::test::ReadQuadrants(back);
  EXPECT_TRUE(kro::test::Near(q.topLeft, kBlue, 8)) << q.topLeft;
  EXPECT_TRUE(kro::test::Near(q.bottomRight, kGreen, 8)) << q.bottomRight;
}

// A whole MJPG picture of bottom-up rows comes out flipped, as every other source does, and so
// does a cut of it.
TEST(Convert, NegativeHeightFlipsAJpegPicture) {
  const I420Image card = kro::test::TestCard(kW, kH);
  std::vector<uint8_t> jpeg(card.data.size());
  const int size = Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), kW, kH);
  ASSERT_GT(size, 0);
  // The full width takes the whole-picture path and 56 the cut path. Both are multiples of 8, so
  // width and height can be reused for the second call without a reset.
  for (const int cutWidth : {kW, kW - 8}) {
    SCOPED_TRACE(cutWidth);
    I420Image upright(cutWidth, kH);
    int width = cutWidth, height = kH;
    ASSERT_EQ(Kro_ConvertToI420(upright.data.data(), KRO_VIDEO_MJPG, jpeg.data(), size, kW, kH, 0,
                                0, &width, &height, 0),
              0);
    I420Image flipped(cutWidth, kH);
    // The filler makes bytes that the converter fails to write show up in the comparison.
    std::fill(flipped.data.begin(), flipped.data.end(), uint8_t{0x55});
    ASSERT_EQ(Kro_ConvertToI420(flipped.data.data(), KRO_VIDEO_MJPG, jpeg.data(), size, kW, -kH, 0,
                                0, &width, &height, 0),
              0);
    // The expected picture is the upright decode flipped as I420, so both sides carry the same
    // JPEG loss and must match byte for byte.
    I420Image want(cutWidth, kH);
    ASSERT_EQ(
        Kro_ConvertFromI420(want.data.data(), KRO_VIDEO_I420, upright.data.data(), cutWidth, -kH),
        0);
    EXPECT_EQ(flipped.data, want.data);
  }
}

TEST(Convert, JpegThatDoesNotFitIsAFailureNotAPart) {
  // Headers alone exceed 16 x 16 x 3 / 2 bytes.
  const I420Image card = kro::test::TestCard(16, 16);
  // The buffer ends after 384 bytes, so an encoder that wrote first and checked its size
  // afterwards would fault instead of returning -1.
  GuardedBuffer jpeg(card.data.size());
  EXPECT_EQ(Kro_ConvertFromI420(jpeg.Data(), KRO_VIDEO_MJPG, card.data.data(), 16, 16), -1);
}

TEST(Convert, CutOffAndMangledJpegDataDoNotFault) {
  const I420Image card = kro::test::TestCard(kW, kH);
  std::vector<uint8_t> jpeg(kLuma * 3 / 2);
  const int size = Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), kW, kH);
  ASSERT_GT(size, 0);
  // Decodes the first length bytes from a buffer of just that size, with a guarded full-size
  // output, so overruns on either side fault. The result is returned for the caller to judge.
  auto decode = [&](const std::vector<uint8_t>& bytes, size_t length) {
    GuardedBuffer in(length);
    if (length) std::memcpy(in.Data(), bytes.data(), length);
    GuardedBuffer out(kLuma * 3 / 2);
    int width = kW, height = kH;
    return Kro_ConvertToI420(out.Data(), KRO_VIDEO_MJPG, in.Data(), static_cast<int>(length), kW,
                             kH, 0, 0, &width, &height, 0);
  };
  // Lengths 0 and 7 must fail. Longer pieces may decode in part or fail, so for them the test only
  // asks that no guarded page is touched.
  for (size_t length = 0; length < static_cast<size_t>(size); length += 7) {
    if (length < 8)
      EXPECT_NE(decode(jpeg, length), 0) << length;
    else
      decode(jpeg, length);
  }
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> mangled(jpeg.begin(), jpeg.begin() + size);
    for (int k = 0; k < 4; ++k) {
      // A fixed seed and wrapping unsigned arithmetic damage the same bytes in every run, so a
      // fault can be repeated. Each round changes up to four bytes of a fresh copy.
      seed = seed * 1103515245u + 12345u;
      mangled[(seed >> 8) % mangled.size()] = static_cast<uint8_t>(seed >> 24);
    }
    decode(mangled, mangled.size());
  }
}

TEST(Convert, ScaleKeepsTheColoursInPlace) {
  const I420Image card = kro::test::TestCard(kW, kH);
  GuardedBuffer src(card.data.size());
  src.Assign(card.data.data());
  for (const auto& [w, h] : {std::pair{32, 24}, std::pair{128, 96}, std::pair{2, 2}}) {
    GuardedBuffer out(static_cast<size_t>(w) * h * 3 / 2);
    ASSERT_EQ(Kro_ScaleI420(src.Data(), kW, kH, out.Data(), w, h), 0);
    // The 2 x 2 result is too small to read quadrants from; it checks only that scaling succeeds
    // within the 6 output bytes.
    if (w < 8) continue;
    I420Image scaled(w, h);
    std::memcpy(scaled.data.data(), out.Data(), out.Size());
    const auto q = kro::test::ReadQuadrants(scaled);
    EXPECT_TRUE(kro::test::Near(q.topLeft, kRed, 1)) << q.topLeft;
    EXPECT_TRUE(kro::test::Near(q.topRight, kGreen, 1)) << q.topRight;
    EXPECT_TRUE(kro::test::Near(q.bottomLeft, kBlue, 1)) << q.bottomLeft;
    EXPECT_TRUE(kro::test::Near(q.bottomRight, kWhite, 1)) << q.bottomRight;
  }
}

}  // namespace
