// A failure on one of the audio layer's own threads (in practice a failed allocation) ends that
// piece of work and leaves the process, and the layer, usable.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <new>

#include "audio_device/core_audio/loopback_capturer.h"
#include "audio_device/win_audio_device.h"

namespace {

kro::AudioDeviceChoice FailingChoice() {
  throw std::bad_alloc();
}

TEST(AudioThreadFailures, ASetUpThatFailsLeavesALayerWithoutADevice) {
  kro::WinAudioDevice layer(&FailingChoice);
  EXPECT_EQ(layer.Device(), nullptr);
  EXPECT_EQ(layer.OutputGetCount(), 0);
  EXPECT_EQ(layer.OutputStart("default", 48000, 2), -1);
  EXPECT_EQ(layer.InputStart("default", 48000, 2, 0, 0), -1);
  EXPECT_EQ(layer.InputStart("loopback", 48000, 2, 0, 0), -1);
}

struct FailingSink final : kro::IPlaybackCaptureEvent {
  void OnCaptureStarted(int) override {}
  void OnCaptureStopped(int) override {}
  void OnCaptureFormat(const WAVEFORMATEX*) override { throw std::bad_alloc(); }
  void OnCaptureData(const kro::CaptureStream&, int16_t*, int) override {}
};

TEST(AudioThreadFailures, ALoopbackCaptureThatFailsEndsAndItsStartFails) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    FailingSink sink;
    kro::LoopbackCapturer capturer;
    ASSERT_TRUE(capturer.Init(&sink));
    EXPECT_FALSE(capturer.Start());
    EXPECT_FALSE(capturer.IsRunning());
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace
