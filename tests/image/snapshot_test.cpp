// Snapshot files: the cut to the requested ratio, the derived size, rotation, the encoder's
// reads at awkward widths, and the file written at a UTF-8 path.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/i420_frame.h"
#include "image/jpeg_encoder.h"
#include "image/jpeg_reader.h"
#include "image/snapshot.h"
#include "image/temp_path.h"
#include "image/test_card.h"
#include "support/guarded_buffer.h"
#include "image/internal_log.h"

namespace {

using kro::test::DecodeJpeg;
using kro::test::GuardedBuffer;
using kro::test::I420Image;
using kro::test::kBlue;
using kro::test::kGreen;
using kro::test::kRed;
using kro::test::kWhite;
using kro::test::Near;
using kro::test::ReadQuadrants;
using kro::test::TempFolder;
using kro::test::Utf8Path;

// Checks snapshots from the planned cut to the finished file. Cut and target size are tested as
// plain calculations; then test cards with a colour in each quadrant go through WriteJpgFile, and
// the files are read back, decoded and compared by size and colour. The encoder is also run
// directly on separately guarded planes, and failures are checked through the returned result and
// the captured log.
TEST(SnapshotPlan, CutKeepsTheRequestedRatioCentred) {
  struct Case {
    int width, height, srcWidth, srcHeight, rotation;
    // In pixels of the unrotated frame: 480 x 640 at 90 degrees expects the whole 640 x 480 frame.
    // For 300 x 400 the full height stays, the width becomes 480 x 300 / 400 = 360, and x is (640
    // - 360) / 2 = 140.
    kro::SnapshotCut cut;
  };
  const Case cases[] = {
      {480, 480, 640, 480, 0, {80, 0, 480, 480}},
      {320, 0, 640, 480, 0, {0, 0, 640, 480}},      // one side given: the frame's own ratio
      {0, 0, 640, 480, 90, {0, 0, 640, 480}},       // nothing given
      {0, 0, 1366, 768, 0, {0, 0, 1364, 768}},      // the cut of 2 columns has no offset
      {640, 240, 640, 480, 0, {0, 120, 640, 240}},  // wider than the frame: rows are cut
      {480, 640, 640, 480, 90, {0, 0, 640, 480}},   // sideways: same ratio as the frame
      {300, 400, 640, 480, 0, {140, 0, 360, 480}},
  };
  for (const Case& c : cases) {
    const kro::SnapshotCut cut =
        kro::PlanSnapshotCut(c.width, c.height, c.srcWidth, c.srcHeight, c.rotation);
    EXPECT_EQ(cut.x, c.cut.x) << c.width << "x" << c.height << " @" << c.rotation;
    EXPECT_EQ(cut.y, c.cut.y) << c.width << "x" << c.height << " @" << c.rotation;
    EXPECT_EQ(cut.width, c.cut.width) << c.width << "x" << c.height << " @" << c.rotation;
    EXPECT_EQ(cut.height, c.cut.height) << c.width << "x" << c.height << " @" << c.rotation;
  }
}

TEST(SnapshotPlan, TargetSizeIsDerivedAndEven) {
  struct Case {
    int width, height, pictureWidth, pictureHeight, wantWidth, wantHeight;
  };
  // Zero or negative sides count as not given, and results are rounded down to even. A missing
  // side follows from the side already made even: 3 becomes 2, and 2 x 480 / 640 = 1.5 ends as 0,
  // where 3 itself would give 2.25 and so 2. In the last case the height would be about 2.86
  // billion, beyond an int, and 0 is expected.
  const Case cases[] = {
      {320, 0, 640, 480, 320, 240},   {0, 240, 640, 480, 320, 240},
      {0, 0, 480, 640, 480, 640},     {-5, -5, 64, 48, 64, 48},
      {321, 241, 640, 480, 320, 240}, {3, 0, 640, 480, 2, 0},
      {1, 1, 640, 480, 0, 0},         {0x7FFFFFFF, 0, 480, 640, 0x7FFFFFFE, 0},
  };
  for (const Case& c : cases) {
    const kro::PictureSize size =
        kro::SnapshotTargetSize(c.width, c.height, c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(size.width, c.wantWidth) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.wantHeight) << c.width << "x" << c.height;
  }
}

// The requested size applies to the picture after rotation, so 240 x 320 at 270 degrees fills the
// whole turned frame. Rotation is clockwise: at 90 degrees the card's bottom left, blue, comes to
// the top left.
struct WrittenCase {
  int width, height, rotation;
  int fileWidth, fileHeight;
  // The quadrant colours the file shows: top left, top right, bottom left, bottom right.
  kro::test::Yuv topLeft, topRight, bottomLeft, bottomRight;
};

TEST(Snapshot, FilesAtAUtf8PathShowThePictureTheRightWayRound) {
  const I420Image card = kro::test::TestCard(640, 480);
  const WrittenCase cases[] = {
      {0, 0, 0, 640, 480, kRed, kGreen, kBlue, kWhite},
      {320, 0, 0, 320, 240, kRed, kGreen, kBlue, kWhite},
      {0, 0, 90, 480, 640, kBlue, kRed, kWhite, kGreen},
      {0, 0, 180, 640, 480, kWhite, kBlue, kGreen, kRed},
      {240, 320, 270, 240, 320, kGreen, kWhite, kRed, kBlue},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.rotation);
    // Reading back through the wide path proves that the UTF-8 name was converted to the same
    // characters. The two cases at rotation 0 share a name, so the second must replace the 640 x
    // 480 file of the first.
    const std::wstring path =
        TempFolder() + L"sn\u00e4pshot \u65e5\u672c " + std::to_wstring(c.rotation) + L".jpg";
    const kro::SnapshotResult result = kro::WriteJpgFile(Utf8Path(path).c_str(), c.width, c.height,
                                                         640, 480, card.data.data(), c.rotation);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.width, c.fileWidth);
    EXPECT_EQ(result.height, c.fileHeight);
    const I420Image image = DecodeJpeg(kro::test::ReadBytes(path));
    // A missing or broken file decodes to 0 x 0, so the test has to stop here before any pixel is
    // read.
    ASSERT_EQ(image.width, c.fileWidth);
    ASSERT_EQ(image.height, c.fileHeight);
    kro::test::SavePng(image, "snapshot_" + std::to_string(c.rotation) + ".png");
    const auto q = ReadQuadrants(image);
    EXPECT_TRUE(Near(q.topLeft, c.topLeft, 6)) << q.topLeft;
    EXPECT_TRUE(Near(q.topRight, c.topRight, 6)) << q.topRight;
    EXPECT_TRUE(Near(q.bottomLeft, c.bottomLeft, 6)) << q.bottomLeft;
    EXPECT_TRUE(Near(q.bottomRight, c.bottomRight, 6)) << q.bottomRight;
  }
}

// A cut starts where the converter's crop does, at a multiple of 8: a 360 x 480 picture of a
// 640 x 480 frame is planned at column 140 and taken from column 136. The card's middle (column
// 320) then lies on a block boundary of the JPEG, so the blocks beside it are wholly red and
// wholly green.
TEST(Snapshot, CutsShowTheMiddleFromTheConvertersColumn) {
  struct Case {
    int width, height, middle;  // the column that shows the card's middle
  };
  const I420Image card = kro::test::TestCard(640, 480);
  for (const Case& c : {Case{480, 480, 320 - 80}, Case{360, 480, 320 - 136}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::wstring path = TempFolder() + L"cut.jpg";
    // Both cases write the same path; going on after a failed write could decode the picture of
    // the case before.
    ASSERT_TRUE(
        kro::WriteJpgFile(Utf8Path(path).c_str(), c.width, c.height, 640, 480, card.data.data(), 0)
            .written);
    const I420Image image = DecodeJpeg(kro::test::ReadBytes(path));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Row 100 lies in the card's upper half, red on the left and green on the right. For the 360
    // wide cut the edge is at 320 - 136 = 184 = 23 x 8; a crop from column 140 would move it to
    // 180 and turn columns 180 to 183 green.
    for (int x = c.middle - 8; x < c.middle; ++x) EXPECT_NEAR(image.At(x, 100).y, kRed.y, 8) << x;
    for (int x = c.middle; x < c.middle + 8; ++x) {
      EXPECT_NEAR(image.At(x, 100).y, kGreen.y, 8) << x;
    }
  }
}

// Frames of odd size, widths that are no multiple of 16 and tiny pictures, each in a buffer of
// exactly its own size before a no-access page, still give whole files.
TEST(Snapshot, AwkwardSizesStayInsideTheirBuffers) {
  struct Case {
    int srcWidth, srcHeight, width, height, rotation, fileWidth, fileHeight;
  };
  const Case cases[] = {
      {65, 49, 0, 0, 0, 64, 48}, {100, 60, 0, 0, 0, 100, 60}, {1366, 768, 0, 0, 0, 1366, 768},
      {64, 48, 2, 2, 0, 2, 2},   {64, 48, 9, 7, 0, 8, 6},     {65, 49, 0, 0, 90, 48, 64},
      {18, 10, 0, 0, 0, 18, 10}, {2, 2, 0, 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.srcWidth << "x" << c.srcHeight << " to " << c.width << "x" << c.height);
    const I420Image card = kro::test::TestCard(c.srcWidth, c.srcHeight);
    // Integer division makes this 4777 bytes for 65 x 49. The card must hold at least as many,
    // since the copy below takes its length from this buffer.
    GuardedBuffer frame(static_cast<size_t>(c.srcWidth) * c.srcHeight * 3 / 2);
    std::memcpy(frame.Data(), card.data.data(), frame.Size());
    const std::wstring path = TempFolder() + L"awkward.jpg";
    const kro::SnapshotResult result =
        kro::WriteJpgFile(Utf8Path(path).c_str(), c.width, c.height, c.srcWidth, c.srcHeight,
                          frame.Data(), c.rotation);
    EXPECT_TRUE(result.written);
    const I420Image image = DecodeJpeg(kro::test::ReadBytes(path));
    EXPECT_EQ(image.width, c.fileWidth);
    EXPECT_EQ(image.height, c.fileHeight);
  }
}

TEST(Snapshot, EncoderReadsNoFurtherThanThePlanes) {
  // None of these widths, nor the height 34, is a multiple of 16, so the last blocks always reach
  // past the picture and the encoder has to fill them without reading on.
  for (const int width : {2, 8, 18, 30, 100, 130}) {
    SCOPED_TRACE(width);
    const int height = 34;
    // Each plane has a buffer of its own; in one joint buffer, a read past the luma would land in
    // the chroma unnoticed.
    GuardedBuffer y(static_cast<size_t>(width) * height, 100);
    GuardedBuffer u(static_cast<size_t>(width / 2) * (height / 2), 128);
    GuardedBuffer v(static_cast<size_t>(width / 2) * (height / 2), 128);
    kro::I420ConstPlanes planes{y.Data(), u.Data(), v.Data(), width, width / 2, width, height};
    std::vector<uint8_t> jpeg(65536);
    const int size = kro::EncodeI420ToJpeg(planes, jpeg.data(), jpeg.size());
    ASSERT_GT(size, 0);
    // The size must be known to be positive before this cast. The trim matters too: DecodeJpeg
    // wants the end marker in the last two bytes and would give 0 x 0 with the unused rest of the
    // buffer behind it.
    jpeg.resize(static_cast<size_t>(size));
    const I420Image image = DecodeJpeg(jpeg);
    ASSERT_EQ(image.width, width);
    EXPECT_NEAR(image.At(width - 1, height - 1).y, 100, 2) << "the last column is the picture's";
  }
}

TEST(Snapshot, FailuresAreLoggedAndReported) {
  kro::test::InternalLog log;
  const I420Image card = kro::test::TestCard(64, 48);
  // The size is reported even though the file can't be opened, so the caller still learns what
  // would have been written.
  const kro::SnapshotResult unopened =
      kro::WriteJpgFile("Z:\\no such folder\\x\\y.jpg", 32, 24, 64, 48, card.data.data(), 0);
  EXPECT_FALSE(unopened.written);
  EXPECT_EQ(unopened.width, 32);
  EXPECT_EQ(unopened.height, 24);
  EXPECT_TRUE(log.Contains("fopen failed"));

  // The bytes FF and FE never occur in UTF-8, so the path conversion itself fails.
  EXPECT_FALSE(kro::WriteJpgFile("\xff\xfe.jpg", 0, 0, 64, 48, card.data.data(), 0).written);
  EXPECT_TRUE(log.Contains("MultiByteToWideChar failed"));

  log.Clear();
  // A 1 x 1 request is rounded down to 0 x 0, which leaves nothing to encode.
  const kro::SnapshotResult empty = kro::WriteJpgFile("x.jpg", 1, 1, 64, 48, card.data.data(), 0);
  EXPECT_FALSE(empty.written);
  EXPECT_TRUE(log.Contains("convert to jpg failed"));
  log.Clear();
  EXPECT_FALSE(kro::WriteJpgFile("x.jpg", 0, 0, 64, 48, nullptr, 0).written);
  // An I420 picture of this size takes 100000 x 100000 x 3 / 2 = 15 billion bytes, and even its
  // pixel count overflows 32 bits. The call must report this as a failure and return normally.
  EXPECT_FALSE(kro::WriteJpgFile("x.jpg", 100000, 100000, 64, 48, card.data.data(), 0).written);
  EXPECT_TRUE(log.Contains("out of memory for WriteJpgFile"));
}

}  // namespace
