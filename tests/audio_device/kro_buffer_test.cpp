// The buffer bridge between a device and the frame entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "audio_device/kro_buffer.h"
#include "core/core_locks.h"
#include "core/device_table.h"
#include "kro/kro.h"

namespace {

using kro::KroBuffer;

struct Seen {
  std::string id;
  int rate = 0, channels = 0, bytes = 0, playDelay = 0, recDelay = 0, drift = 0;
  int16_t first = 0, last = 0;
  int levelGiven = -1;
  int levelToWrite = -1;  // -1 writes nothing
};

int KRO_CALL Receive(void* user, const char* id, int rate, int channels, int16_t* pcm, int bytes,
                     int* micLevel, int playDelay, int recDelay, int drift) {
  auto* seen = static_cast<Seen*>(user);
  *seen = Seen{id,    rate,   channels,           bytes,     playDelay,         recDelay,
               drift, pcm[0], pcm[bytes / 2 - 1], *micLevel, seen->levelToWrite};
  if (seen->levelToWrite >= 0) *micLevel = seen->levelToWrite;
  return 0;
}

int KRO_CALL Produce(void*, const char*, int, int, int16_t* buffer, int bytes) {
  for (int i = 0; i < bytes / 2; ++i) buffer[i] = static_cast<int16_t>(i);
  return bytes;
}

class KroBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kro::CreateCoreLocks();
    Kro_AudioInputAddCallback(&mSeen, &Receive);
    mBuffer.SetRecordingRate(48000);
    mBuffer.SetRecordingChannelCount(2);
  }
  void TearDown() override {
    Kro_AudioInputRemoveCallback(&mSeen);
    Kro_AudioOutputRemoveCallback(this);
  }

  Seen mSeen;
  KroBuffer mBuffer;
  kro::AudioBlock mArea;
  kro::StreamTicket mStream;  // of no stream that stops
};

TEST_F(KroBufferTest, StoredBlockIsDeliveredWithItsFiguresForTheStartedId) {
  std::strcpy(mBuffer.CurrentInputId, "mic");
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i + 1);
  ASSERT_EQ(mBuffer.StoreRecordedBlock(mArea, block.data(), 480), 0);
  mBuffer.SetDelayInfo(40, 20, -3);
  mBuffer.SetMicLevel(77);
  mBuffer.DeliverRecordedBlock(mArea, mStream);
  EXPECT_EQ(mSeen.id, "mic");
  EXPECT_EQ(mSeen.rate, 48000);
  EXPECT_EQ(mSeen.channels, 2);
  EXPECT_EQ(mSeen.bytes, 1920);
  EXPECT_EQ(mSeen.first, 1);
  EXPECT_EQ(mSeen.last, 960);
  EXPECT_EQ(mSeen.playDelay, 40);
  EXPECT_EQ(mSeen.recDelay, 20);
  EXPECT_EQ(mSeen.drift, -3);
  EXPECT_EQ(mSeen.levelGiven, 77);
}

TEST_F(KroBufferTest, AreasHoldTenMillisecondsOfNinetySixKilohertzStereoAndRefuseMore) {
  std::vector<int16_t> block(1921, 5);
  EXPECT_EQ(mBuffer.StoreRecordedBlock(mArea, block.data(), 960), 0) << "3840 bytes";
  EXPECT_EQ(mBuffer.StoreRecordedBlock(mArea, block.data(), 961), -1);
  mBuffer.SetPlayoutRate(96000);
  mBuffer.SetPlayoutChannelCount(2);
  EXPECT_EQ(mBuffer.RequestPlayoutBlock(mArea, 961, mStream), 0u);
  EXPECT_EQ(mBuffer.RequestPlayoutBlock(mArea, 960, mStream), 960u);
}

TEST_F(KroBufferTest, OnlyALevelACallbackChangedIsRequested) {
  struct Case {
    int written;
    uint32_t requested;
  };
  std::strcpy(mBuffer.CurrentInputId, "mic");
  std::vector<int16_t> block(960, 1);
  mBuffer.SetMicLevel(120);
  // A callback that leaves the level alone, or hands the same one back, asks for nothing; a
  // stale reading must not undo a volume the host set meanwhile.
  for (const Case c : {Case{-1, 0}, Case{120, 0}, Case{200, 200}, Case{0, 0}}) {
    mSeen.levelToWrite = c.written;
    mBuffer.StoreRecordedBlock(mArea, block.data(), 480);
    mBuffer.DeliverRecordedBlock(mArea, mStream);
    EXPECT_EQ(mBuffer.GetRequestedMicLevel(), c.requested) << c.written;
  }
}

TEST_F(KroBufferTest, PlayoutBlockIsMixedThroughTheProducersAndFetched) {
  Kro_AudioOutputAddCallback(this, &Produce);
  std::strcpy(mBuffer.CurrentOutputId, "speaker");
  mBuffer.SetPlayoutRate(44100);
  mBuffer.SetPlayoutChannelCount(1);
  EXPECT_EQ(mBuffer.RequestPlayoutBlock(mArea, 441, mStream), 441u);
  std::vector<int16_t> out(441, -1);
  EXPECT_EQ(mBuffer.FetchPlayoutBlock(mArea, out.data()), 441);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[440], 440);
}

// A playout request of a device thread that a stop gave up without waiting: the stop has marked
// the output stopped, and maybe a new start has recorded its id. The request must call no
// producer and leave the output stopped: it would raise the output's start again (and take that
// event from the next stream), or serve the new stream's id from the old stream's thread.
TEST_F(KroBufferTest, ARequestOfAStreamStoppedMeanwhileCallsNoProducer) {
  std::atomic<int> produced{0};
  auto count = [](void* user, const char*, int, int, int16_t*, int bytes) -> int {
    ++*static_cast<std::atomic<int>*>(user);
    return bytes;
  };
  Kro_AudioOutputAddCallback(&produced, count);
  mBuffer.SetPlayoutRate(48000);
  mBuffer.SetPlayoutChannelCount(2);
  for (const char* copiedId : {"speaker", "headset"}) {
    SCOPED_TRACE(copiedId);
    std::atomic<uint32_t> stops{0};
    const kro::StreamTicket stream{&stops, stops};
    std::strcpy(mBuffer.CurrentOutputId, "speaker");
    ASSERT_EQ(mBuffer.RequestPlayoutBlock(mArea, 480, stream), 480u);
    ASSERT_TRUE(kro::IsDeviceStarted(kro::DeviceKind::kAudioOutput, "speaker"));
    // The stop, as the layer makes it: the device moves its stream on, then the id goes.
    ++stops;
    mBuffer.CurrentOutputId[0] = '\0';
    kro::MarkDeviceStopped(kro::DeviceKind::kAudioOutput, "speaker");
    std::strcpy(mBuffer.CurrentOutputId, copiedId);
    const int before = produced;
    EXPECT_EQ(mBuffer.RequestPlayoutBlock(mArea, 480, stream), 0u);
    EXPECT_EQ(produced, before) << "a producer was called for a stopped stream";
    EXPECT_FALSE(kro::IsDeviceStarted(kro::DeviceKind::kAudioOutput, copiedId));
    mBuffer.CurrentOutputId[0] = '\0';
    kro::MarkDeviceStopped(kro::DeviceKind::kAudioOutput, copiedId);
  }
  Kro_AudioOutputRemoveCallback(&produced);
}

// What reached the input callbacks, in order: the id of each block, with "end" for an end.
int KRO_CALL Order(void* user, const char* id, int, int, int16_t* pcm, int, int*, int, int, int) {
  static_cast<std::vector<std::string>*>(user)->push_back(pcm ? id : std::string(id) + " end");
  return 0;
}

// A device thread that a stop gave up without waiting may still be between its own stop check
// and its delivery: the stop has ended the stream meanwhile, and maybe a new start has recorded
// its id. Its block must reach no callback: after the end it would start the stream again, and
// under the new id it would be the old stream's sound.
TEST_F(KroBufferTest, ABlockOfAStreamStoppedBeforeItsDeliveryIsDropped) {
  Kro_AudioInputRemoveCallback(&mSeen);
  std::vector<std::string> order;
  Kro_AudioInputAddCallback(&order, &Order);
  std::vector<int16_t> block(960, 1);
  // The id the late block is copied with: the old one, copied before the stop forgot it, or the
  // one a new start recorded.
  for (const char* copiedId : {"mic", "usb"}) {
    SCOPED_TRACE(copiedId);
    order.clear();
    std::atomic<uint32_t> stops{0};
    const kro::StreamTicket stream{&stops, stops};
    std::strcpy(mBuffer.CurrentInputId, "mic");
    mBuffer.StoreRecordedBlock(mArea, block.data(), 480);
    mBuffer.DeliverRecordedBlock(mArea, stream);
    // The stop, as the layer makes it: the device moves its stream on, then the id goes.
    ++stops;
    mBuffer.CurrentInputId[0] = '\0';
    mBuffer.EndInput("mic");
    std::strcpy(mBuffer.CurrentInputId, copiedId);
    mBuffer.StoreRecordedBlock(mArea, block.data(), 480);
    mBuffer.DeliverRecordedBlock(mArea, stream);
    EXPECT_EQ(order, (std::vector<std::string>{"mic", "mic end"}));
    mBuffer.CurrentInputId[0] = '\0';
    mBuffer.EndInput(copiedId);
  }
  Kro_AudioInputRemoveCallback(&order);
}

}  // namespace
