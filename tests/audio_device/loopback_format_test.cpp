// The loopback's format rewrite, polling timer and packet reading.
#include <windows.h>
#include <audioclient.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "audio_device/core_audio/loopback_capturer.h"

namespace {

constexpr GUID kFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kPcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

WAVEFORMATEXTENSIBLE Extensible(const GUID& subFormat) {
  WAVEFORMATEXTENSIBLE format = {};
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 8, 8, 32, 22};
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = 3;
  format.SubFormat = subFormat;
  return format;
}

TEST(LoopbackFormat, FloatMixFormatsBecomeSixteenBitPcm) {
  WAVEFORMATEX plain = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
  ASSERT_TRUE(kro::ConvertMixFormatToPcm16(&plain));
  EXPECT_EQ(plain.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(plain.wBitsPerSample, 16);
  EXPECT_EQ(plain.nBlockAlign, 4);
  EXPECT_EQ(plain.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(plain.nSamplesPerSec, 48000u);

  WAVEFORMATEXTENSIBLE extensible = Extensible(kFloat);
  ASSERT_TRUE(kro::ConvertMixFormatToPcm16(&extensible.Format));
  EXPECT_TRUE(IsEqualGUID(extensible.SubFormat, kPcm));
  EXPECT_EQ(extensible.Samples.wValidBitsPerSample, 16);
  EXPECT_EQ(extensible.Format.nBlockAlign, 4);
  EXPECT_EQ(extensible.dwChannelMask, 3u);
}

TEST(LoopbackFormat, OtherFormatsAreRefused) {
  WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
  EXPECT_FALSE(kro::ConvertMixFormatToPcm16(&pcm));
  WAVEFORMATEXTENSIBLE extensiblePcm = Extensible(kPcm);
  EXPECT_FALSE(kro::ConvertMixFormatToPcm16(&extensiblePcm.Format));
  EXPECT_EQ(extensiblePcm.Format.wBitsPerSample, 32) << "left as it was";
  EXPECT_FALSE(kro::ConvertMixFormatToPcm16(nullptr));
}

TEST(LoopbackFormat, TimerPollsEveryHalfPeriodAndAtLeastEveryMillisecond) {
  struct Case {
    LONGLONG period;
    LONGLONG due;
    LONG ms;
  };
  for (const Case c : {Case{100000, -50000, 5}, Case{30000, -15000, 1}, Case{10000, -5000, 1},
                       Case{1000, -500, 1}}) {
    const kro::LoopbackTimer timer = kro::LoopbackTimerOf(c.period);
    EXPECT_EQ(timer.firstDue100ns, c.due) << c.period;
    EXPECT_EQ(timer.periodMs, c.ms) << c.period;
  }
}

// The platform interface has no virtual destructor; the stand-in lives on the test's stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A capture service holding a queue of packets, each filled with one byte value.
class QueuedCapture final : public IAudioCaptureClient {
 public:
  struct Packet {
    UINT32 frames;
    DWORD flags;
  };
  std::deque<Packet> packets;
  int released = 0;
  bool failGetBuffer = false;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    *frames = packets.empty() ? 0 : packets.front().frames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*,
                                      UINT64*) override {
    if (failGetBuffer) return E_FAIL;
    const Packet packet = packets.front();
    mData.assign(static_cast<size_t>(packet.frames) * 4, 0x11);
    *data = mData.data();
    *frames = packet.frames;
    *flags = packet.flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override {
    packets.pop_front();
    ++released;
    return S_OK;
  }

 private:
  std::vector<BYTE> mData;
};

#pragma GCC diagnostic pop

const kro::CaptureStream kStereo{48000, 2, {}};  // 16-bit stereo: four bytes a frame

struct PacketSink final : kro::IPlaybackCaptureEvent {
  struct Seen {
    int bytes;
    bool zeros;
  };
  std::vector<Seen> seen;
  HANDLE setOnData = nullptr;  // set by the first packet, as a callback that stops the capture
  void OnCaptureStarted(int) override {}
  void OnCaptureStopped(int) override {}
  void OnCaptureFormat(const WAVEFORMATEX*) override {}
  void OnCaptureData(const kro::CaptureStream&, int16_t* pcm, int bytes) override {
    seen.push_back({bytes, std::all_of(pcm, pcm + bytes / 2, [](int16_t s) { return s == 0; })});
    std::fill_n(pcm, bytes / 2, int16_t{0x7777});  // a callback may write into what it gets
    if (setOnData) SetEvent(setOnData);
  }
};

// One tick reads every waiting packet; silent ones arrive as zeros, every time.
TEST(LoopbackPackets, EveryWaitingPacketIsReadAndSilentOnesArriveAsZeros) {
  QueuedCapture capture;
  capture.packets = {
      {480, 0}, {480, AUDCLNT_BUFFERFLAGS_SILENT}, {441, 0}, {480, AUDCLNT_BUFFERFLAGS_SILENT}};
  PacketSink sink;
  std::vector<int16_t> silence(480 * 2 + 1, 0);
  const kro::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(kro::DrainPackets(&capture, &sink, kStereo, silence, stop.Get()), S_OK);
  ASSERT_EQ(sink.seen.size(), 4u);
  const PacketSink::Seen expected[] = {{1920, false}, {1920, true}, {1764, false}, {1920, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sink.seen[i].bytes, expected[i].bytes) << i;
    EXPECT_EQ(sink.seen[i].zeros, expected[i].zeros) << i;
  }
  EXPECT_EQ(capture.released, 4);

  capture.packets = {{480, 0}};
  capture.failGetBuffer = true;
  EXPECT_EQ(kro::DrainPackets(&capture, &sink, kStereo, silence, stop.Get()), E_FAIL);
}

// A callback that stops the capture gets no packet after its own, silent or not: the stop's
// end-of-stream block is the last thing the host sees.
TEST(LoopbackPackets, NothingFollowsAStopFromTheCallback) {
  for (const DWORD flags : {DWORD{0}, DWORD{AUDCLNT_BUFFERFLAGS_SILENT}}) {
    QueuedCapture capture;
    capture.packets = {{480, flags}, {480, 0}, {480, flags}};
    const kro::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PacketSink sink;
    sink.setOnData = stop.Get();
    std::vector<int16_t> silence(100 * 2 + 1, 0);  // a silent packet goes up in pieces
    EXPECT_EQ(kro::DrainPackets(&capture, &sink, kStereo, silence, stop.Get()), S_FALSE) << flags;
    EXPECT_EQ(sink.seen.size(), 1u) << flags;
    EXPECT_EQ(capture.released, 1) << "the packet handed up is given back";
  }
}

}  // namespace
