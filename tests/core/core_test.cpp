// The core's tables and arithmetic on plain values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/annexb_splitter.h"
#include "core/audio_mixing.h"
#include "core/callback_list.h"
#include "core/core_locks.h"
#include "core/device_table.h"
#include "core/event_history.h"
#include "core/events.h"
#include "support/watchdog.h"

namespace {

class Core : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kro::CreateCoreLocks(); }
};

TEST_F(Core, EventNamesAreSixteenCharacters) {
  for (int code : {1, 2, 3, 4, 5, 6, 8, 20, 21, 22, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}) {
    EXPECT_EQ(std::strlen(kro::EventName(code)), 16u) << code;
  }
  EXPECT_STREQ(kro::EventName(7), "ErrorUnknownEvt");
  EXPECT_STREQ(kro::EventName(23), "ErrorUnknownEvt");
  EXPECT_STREQ(kro::EventName(32), "VideoRendDidMath");
}

TEST_F(Core, EscapingNeverSplitsAnEscapeOrACharacter) {
  char out[16];
  struct Case {
    const char* in;
    int capacity;
    const char* expected;
  };
  for (const Case c :
       {Case{"a\"b\\c", 16, "a\\\"b\\\\c"}, Case{"ab\"", 4, "ab"}, Case{"x\xC3\xA9", 3, "x"},
        Case{"x\xC3\xA9", 4, "x\xC3\xA9"}, Case{"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"}}) {
    EXPECT_STREQ(kro::EscapeJsonString(out, c.in, c.capacity), c.expected) << c.in;
  }
}

TEST_F(Core, RenderIdsHandOutAPendingSnapshotOnce) {
  using kro::DeviceKind;
  EXPECT_EQ(kro::StubDrwSnapshot("r1", 320, 240, "C:\\a.jpg"), -1);
  kro::DeviceInfo first;
  first.sourceType = 4;
  EXPECT_TRUE(kro::MarkDeviceStarted(DeviceKind::kVideoRender, "r1", &first));
  EXPECT_EQ(kro::GetRenderSourceType("r1"), 4);
  EXPECT_EQ(kro::GetRenderSourceType("r2"), -1);
  EXPECT_EQ(kro::StubDrwSnapshot("r1", 320, 240, "C:\\a.jpg"), 0);
  kro::DeviceInfo io;
  EXPECT_FALSE(kro::MarkDeviceStarted(DeviceKind::kVideoRender, "r1", &io));
  EXPECT_TRUE(io.HasSnapshot());
  EXPECT_EQ(io.snapshotPath, "C:\\a.jpg");
  EXPECT_EQ(io.snapshotWidth, 320);
  kro::DeviceInfo again;
  EXPECT_FALSE(kro::MarkDeviceStarted(DeviceKind::kVideoRender, "r1", &again));
  EXPECT_FALSE(again.HasSnapshot());
  EXPECT_EQ(kro::StubDrwSnapshot("r1", 0, 240, "C:\\a.jpg"), -1);
  EXPECT_TRUE(kro::MarkDeviceStopped(DeviceKind::kVideoRender, "r1"));
  EXPECT_FALSE(kro::MarkDeviceStopped(DeviceKind::kVideoRender, "r1"));
}

// Threads that meet a new id at once: exactly one of them starts it. Frames racing on a render id
// with a pending snapshot: exactly one of them takes the snapshot.
TEST_F(Core, RacingFramesStartAnIdOnceAndTakeASnapshotOnce) {
  using kro::DeviceKind;
  constexpr int kThreads = 6;
  for (int round = 0; round < 200; ++round) {
    const std::string id = "race" + std::to_string(round);
    std::atomic<int> started{0}, snapshots{0};
    const auto race = [&](const auto& mark) {
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          ++ready;
          while (ready.load() < kThreads) {
          }
          mark();
        });
      }
      for (auto& thread : threads) thread.join();
    };
    race([&] {
      kro::DeviceInfo info;
      if (kro::MarkDeviceStarted(DeviceKind::kVideoRender, id.c_str(), &info)) ++started;
    });
    ASSERT_EQ(kro::StubDrwSnapshot(id.c_str(), 64, 48, "C:\\race.jpg"), 0);
    race([&] {
      kro::DeviceInfo io;
      kro::MarkDeviceStarted(DeviceKind::kVideoRender, id.c_str(), &io);
      if (io.HasSnapshot()) ++snapshots;
    });
    EXPECT_EQ(started.load(), 1) << id;
    EXPECT_EQ(snapshots.load(), 1) << id;
    kro::MarkDeviceStopped(DeviceKind::kVideoRender, id.c_str());
  }
}

TEST_F(Core, KindsAreIndependent) {
  using kro::DeviceKind;
  EXPECT_TRUE(kro::MarkDeviceStartedNew(DeviceKind::kAudioInput, "mic"));
  EXPECT_FALSE(kro::MarkDeviceStartedNew(DeviceKind::kAudioInput, "mic"));
  EXPECT_FALSE(kro::IsDeviceStarted(DeviceKind::kAudioOutput, "mic"));
  EXPECT_TRUE(kro::MarkDeviceStartedNew(DeviceKind::kAudioOutput, ""));
  EXPECT_TRUE(kro::MarkDeviceStopped(DeviceKind::kAudioInput, "mic"));
  EXPECT_TRUE(kro::MarkDeviceStopped(DeviceKind::kAudioOutput, ""));
}

TEST_F(Core, BlockArithmetic) {
  EXPECT_EQ(kro::BlockDurationMs(960, 1, 48000), 10u);
  EXPECT_EQ(kro::BlockDurationMs(3840, 2, 96000), 10u);
  EXPECT_EQ(kro::BlockDurationMs(0x7FFFFFFF, 1, 8000), 134217727u) << "no overflow";
  EXPECT_EQ(kro::BlockDurationMs(960, 0, 48000), 0u);
  const int16_t samples[] = {5, -32768, 32767, 0};
  EXPECT_EQ(kro::PeakAmplitude(samples, sizeof samples), 32768);
  EXPECT_EQ(kro::PeakAmplitude(nullptr, 100), 0);
  int16_t target[3] = {30000, -30000, 7};
  const int16_t source[3] = {10000, -10000, 9};
  kro::MixSaturated(target, source, 5);
  EXPECT_EQ(target[0], 32767);
  EXPECT_EQ(target[1], -32768);
  EXPECT_EQ(target[2], 7) << "a half sample is not mixed";
}

// Where each piece of a request was asked for, relative to the request's buffer.
struct Pieces {
  const int16_t* buffer = nullptr;
  int64_t next = 0;  // the byte offset the next piece must start at
  bool inOrder = true;
};

int KRO_CALL RecordPiece(void* user, const char*, int, int, int16_t* into, int bytes) {
  auto* pieces = static_cast<Pieces*>(user);
  // Unsigned, so that a piece before the buffer shows as a huge offset on either build.
  const auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(into) -
                                           reinterpret_cast<uintptr_t>(pieces->buffer));
  if (offset != pieces->next || bytes <= 0) pieces->inOrder = false;
  pieces->next = offset + bytes;
  return 0;  // writes nothing, so the buffer never needs to exist
}

// A request within one piece of the top of the int range is asked for piece by piece, each
// inside the request and the last one ending at its end.
TEST_F(Core, MixingPiecesCoverRequestsUpToTheIntLimit) {
  // An offset that wraps may never reach the end of the request.
  kro::test::Watchdog watchdog(std::chrono::seconds(120));
  for (const int bytes : {0x7FFFFFFF, 0x7FFFFFFF - 3000, 0x7FFFFFFE}) {
    static int16_t anchor;
    Pieces pieces{&anchor};
    ASSERT_EQ(0, kro::AddCallback(kro::CallbackKind::kAudioOutput, &pieces,
                                  reinterpret_cast<void*>(&RecordPiece)));
    kro::MixProducers("top", 48000, 2, &anchor, bytes);
    kro::RemoveCallback(kro::CallbackKind::kAudioOutput, &pieces);
    EXPECT_TRUE(pieces.inOrder) << bytes;
    EXPECT_EQ(pieces.next, bytes);
  }
}

}  // namespace

namespace {

struct Units {
  std::vector<std::pair<int, int>> flagsAndLengths;
};

int KRO_CALL CollectUnits(void* user, const char*, int, int, int, int*, int*, uint8_t*,
                          KroEncodedFrameInfo* info) {
  static_cast<Units*>(user)->flagsAndLengths.emplace_back(info->flags, info->length);
  return 0;
}

TEST_F(Core, AnnexBBuffersSplitIntoFlaggedUnits) {
  // Delimiter (9), parameter sets (7, 8), an IDR slice (5) behind a 3-byte start code, a slice (1).
  const uint8_t stream[] = {0, 0,    0, 1, 0x09, 0xF0, 0,    0, 0, 1, 0x67, 1, 2, 0, 0,    0,
                            1, 0x68, 3, 0, 0,    1,    0x65, 4, 5, 6, 0,    0, 0, 1, 0x41, 7};
  std::vector<uint8_t> buffer(std::begin(stream), std::end(stream));
  const auto units = kro::SplitAnnexB(buffer.data(), static_cast<int>(buffer.size()));
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[0].type, 9);
  EXPECT_EQ(units[3].type, 5);
  EXPECT_EQ(units[3].length, 4);

  Units seen;
  kro::AddCallback(kro::CallbackKind::kVideoCapture, &seen, reinterpret_cast<void*>(&CollectUnits));
  EXPECT_EQ(kro::PushAnnexBFrame("h264", 0, 0, 0, 640, 480, buffer.data(),
                                 static_cast<int>(buffer.size())),
            4);
  kro::RemoveCallback(kro::CallbackKind::kVideoCapture, &seen);
  const std::vector<std::pair<int, int>> expected = {
      {KRO_FRAME_KEY, 3}, {KRO_FRAME_KEY, 2}, {KRO_FRAME_KEY, 4}, {KRO_FRAME_LAST_UNIT, 2}};
  EXPECT_EQ(seen.flagsAndLengths, expected);
  EXPECT_TRUE(kro::SplitAnnexB(nullptr, 10).empty());
  EXPECT_TRUE(kro::SplitAnnexB(buffer.data(), 3).empty());
}

}  // namespace

namespace {

TEST(EventHistory, RecordsStayFiveSecondsAndTheNewestAlways) {
  kro::EventHistory history;
  const char* first = history.Record(3, "{\"a\":1}", 1000);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "{\"a\":1}");
  // Six seconds later the only record is the newest one and stays.
  history.Record(3, "{\"a\":2}", 7000);
  EXPECT_EQ(history.Size(3), 2u);
  EXPECT_STREQ(first, "{\"a\":1}") << "a stored text stays in place";
  history.Record(3, "{\"a\":3}", 8000);
  EXPECT_EQ(history.Size(3), 2u) << "the first record is dropped, the second is 1 s old";
  EXPECT_EQ(history.Record(3, nullptr, 8001), nullptr);
  EXPECT_EQ(history.Size(4), 0u);
  // Across the counter's wrap the age is still a small difference.
  history.Record(5, "x", 0xFFFFFF00u);
  history.Record(5, "y", 0x100u);
  EXPECT_EQ(history.Size(5), 2u);
  // Half the counter's range apart, the signed difference has its largest magnitude: the first
  // record is old, and the second stays as the last one before the new.
  history.Record(7, "a", 0);
  history.Record(7, "b", 0x10);
  history.Record(7, "c", 0x80000000u);
  EXPECT_EQ(history.Size(7), 2u);
  const std::string longText(600, 'j');
  EXPECT_EQ(std::strlen(history.Record(6, longText.c_str(), 1)), 511u);
}

// Emptying the history leaves only the texts that a window may still read: posted ones younger
// than 5 s. They stay where they are.
TEST(EventHistory, ReleasingKeepsOnlyRecentPostedTexts) {
  kro::EventHistory history;
  history.Record(3, "old posted", 1000, true);
  history.Record(3, "recent, not posted", 5500, false);
  const char* kept = history.Record(4, "recent posted", 5000, true);
  history.Record(5, "posted in the future", 9000, true);
  EXPECT_EQ(history.ReleaseAll(6000), 2u);
  EXPECT_EQ(history.Size(3), 0u);
  EXPECT_STREQ(kept, "recent posted");
  EXPECT_EQ(history.ReleaseAll(6000), 0u) << "released records are no longer the history's";
}

}  // namespace
