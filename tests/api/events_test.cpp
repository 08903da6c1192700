// Listener events: texts, the dispatcher's window messages and function calls, requests.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/import_hook.h"
#include "support/log_capture.h"
#include "support/test_window.h"
#include "support/wait.h"

namespace {

using kro::test::EventRecorder;
using kro::test::LogCapture;

// A hidden window that collects the library's posted event messages.
class MessageWindow {
 public:
  MessageWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KroTestListener";
    RegisterClassW(&windowClass);
    mWindow = kro::test::CreateWindowPatiently([] {
      return CreateWindowW(L"KroTestListener", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    });
    EXPECT_NE(mWindow, nullptr);
  }
  ~MessageWindow() { DestroyWindow(mWindow); }
  HWND Handle() const { return mWindow; }

  // The event messages waiting, as code and text.
  std::vector<std::pair<int, std::string>> Take(UINT message) {
    std::vector<std::pair<int, std::string>> taken;
    MSG msg;
    while (PeekMessageW(&msg, mWindow, message, message, PM_REMOVE)) {
      taken.emplace_back(static_cast<int>(msg.wParam), reinterpret_cast<const char*>(msg.lParam));
    }
    return taken;
  }

 private:
  HWND mWindow;
};

class Events : public ::testing::Test {
 protected:
  void TearDown() override {
    Kro_VideoTerminate();
    Kro_AudioTerminate();
  }
  EventRecorder recorder;
  LogCapture log;
};

TEST_F(Events, DirectListenerGetsEscapedIdAndLength) {
  Kro_VideoSetListener(&EventRecorder::Listener);
  Kro_VideoCaptureRequestChange("a\"b\\c", 640, 480, 15);
  const auto events = recorder.Events(30);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].json, R"({"Capture":"a\"b\\c","Width":640,"Height":480,"FrameRate":15})");
  EXPECT_EQ(events[0].length, static_cast<int>(events[0].json.size()));
  // A listener installed directly bypasses the dispatcher and its log line.
  EXPECT_FALSE(log.Contains("Evt:"));
  Kro_VideoSetListener(nullptr);
}

TEST_F(Events, WindowAndFunctionBothReceiveDispatchedEvents) {
  MessageWindow window;
  Kro_VideoInitialize(window.Handle());
  Kro_VideoInitialize(reinterpret_cast<void*>(&EventRecorder::Listener));
  Kro_VideoRenderRequestAdd("stream", 3, 320, 240);
  const auto posted = window.Take(KRO_VIDEO_EVENT_MESSAGE);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, 25);
  EXPECT_EQ(posted[0].second, R"({"Render":"stream","SourceType":3,"Width":320,"Height":240})");
  ASSERT_EQ(recorder.Events(25).size(), 1u);
  EXPECT_TRUE(log.Contains("Evt:videoRendReqAdd ={\"Render\":\"stream\""));
}

// Each side posts under its own message, also when both sides post to one window.
TEST_F(Events, AudioAndVideoEventsArePostedUnderTheirOwnMessages) {
  MessageWindow window;
  Kro_AudioInitialize(window.Handle());
  Kro_VideoInitialize(window.Handle());
  Kro_AudioOutputRequestStart("speaker", 48000, 2);
  Kro_VideoRenderRequestAdd("stream", 3, 320, 240);
  const auto audio = window.Take(KRO_AUDIO_EVENT_MESSAGE);
  const auto video = window.Take(KRO_VIDEO_EVENT_MESSAGE);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].first, KRO_EVENT_AUDIO_OUTPUT_REQUEST_START);
  EXPECT_EQ(audio[0].second, R"({"AudioOutput":"speaker","SamplingRate":48000,"ChannelNumber":2})");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].first, 25);
}

TEST_F(Events, ErrorEventsAreNeverPostedAndKeepTheirTextUnescaped) {
  MessageWindow window;
  Kro_VideoInitialize(window.Handle());
  Kro_VideoInitialize(reinterpret_cast<void*>(&EventRecorder::Listener));
  recorder.SetResult(42);
  EXPECT_EQ(Kro_OnVideoErrorOccurred("bad \"%s\" %d", "thing", 7), 42);
  EXPECT_TRUE(window.Take(KRO_VIDEO_EVENT_MESSAGE).empty());
  const auto events = recorder.Events(31);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].json, R"({"VideoError":"bad "thing" 7"})");
}

TEST_F(Events, SnapshotEventsAreNeverPosted) {
  MessageWindow window;
  Kro_VideoInitialize(window.Handle());
  Kro_VideoInitialize(reinterpret_cast<void*>(&EventRecorder::Listener));
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "kro_events_snapshot.jpg";
  std::vector<uint8_t> frame(32 * 32 * 3 / 2, 0x80);
  const auto render = [&] {
    int width = 32, height = 32;
    Kro_OnVideoRender("snapped", 1, 0, 0, &width, &height, frame.data(), 0);
  };
  render();  // a snapshot is taken of a render id that has frames
  ASSERT_EQ(Kro_VideoSnapshot("snapped", 16, 16, path.c_str()), 0);
  render();
  Kro_OnVideoRender("snapped", 1, 0, 0, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(recorder.Events(34).size(), 1u);
  for (const auto& [code, text] : window.Take(KRO_VIDEO_EVENT_MESSAGE)) {
    EXPECT_NE(code, 34) << text;
  }
  DeleteFileA(path.c_str());
}

void* WINAPI NoHeapBlock(HANDLE, DWORD, SIZE_T) {
  return nullptr;
}

// A text that cannot be kept is not posted (the window would get a null pointer); the listener
// function still hears the event.
TEST_F(Events, ATextThatCannotBeKeptIsNotPosted) {
  MessageWindow window;
  Kro_VideoInitialize(window.Handle());
  Kro_VideoInitialize(reinterpret_cast<void*>(&EventRecorder::Listener));
  {
    const kro::test::ScopedImport failing(GetModuleHandleW(L"kro.dll"), "kernel32.dll", "HeapAlloc",
                                          reinterpret_cast<void*>(&NoHeapBlock));
    ASSERT_TRUE(failing.Original());
    Kro_VideoRenderRequestAdd("unkept", 3, 320, 240);
  }
  EXPECT_TRUE(window.Take(KRO_VIDEO_EVENT_MESSAGE).empty());
  EXPECT_EQ(recorder.Events(25).size(), 1u);
  Kro_VideoRenderRequestAdd("kept", 3, 320, 240);
  EXPECT_EQ(window.Take(KRO_VIDEO_EVENT_MESSAGE).size(), 1u);
}

// An id that would not fit once escaped is cut at an escape and character boundary, so that the
// text stays complete JSON within 511 bytes and passes the dispatcher's check.
TEST_F(Events, OverlongIdsAreCutToCompleteText) {
  MessageWindow window;
  Kro_VideoInitialize(window.Handle());
  Kro_VideoInitialize(reinterpret_cast<void*>(&EventRecorder::Listener));
  const std::string quotes(300, '"');
  std::string multibyte;
  for (int i = 0; i < 170; ++i) multibyte += "\xE2\x82\xAC";  // 510 bytes of euro signs
  for (const std::string& id : {quotes, multibyte, std::string(511, 'z')}) {
    recorder.Clear();
    Kro_VideoCaptureRequestChange(id.c_str(), 1, 2, 3);
    const auto events = recorder.Events(30);
    ASSERT_EQ(events.size(), 1u);
    const std::string& text = events[0].json;
    EXPECT_LE(text.size(), 511u);
    const std::string suffix = R"(","Width":1,"Height":2,"FrameRate":3})";
    const std::string prefix = R"({"Capture":")";
    ASSERT_GT(text.size(), prefix.size() + suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const std::string value =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    EXPECT_NE(value.back(), '\\') << "escape split";
    EXPECT_TRUE(value.size() % 3 == 0 || id != multibyte) << "character split";
    EXPECT_EQ(window.Take(KRO_VIDEO_EVENT_MESSAGE).size(), 1u);
  }
  // Ids of 512 bytes or more are refused.
  recorder.Clear();
  Kro_VideoCaptureRequestChange(std::string(512, 'q').c_str(), 1, 2, 3);
  EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(Events, DispatcherLogsTheEventsOfAnInitialisedSide) {
  Kro_AudioInitialize(nullptr);
  Kro_AudioInputRequestStart("mic", 48000, 2, 1, 0);
  EXPECT_TRUE(
      log.Contains("Evt:audioInReqStart ={\"AudioInput\":\"mic\",\"SamplingRate\":48000,"
                   "\"ChannelNumber\":2,\"AcousticEchoCancel\":1,\"AutoGainControl\":0}"));
}

TEST_F(Events, RequestsFollowTheStartedState) {
  Kro_AudioSetListener(&EventRecorder::Listener);
  Kro_VideoSetListener(&EventRecorder::Listener);
  recorder.SetResult(5);
  EXPECT_EQ(Kro_AudioInputRequestStop("req-mic"), 0);
  EXPECT_EQ(Kro_AudioInputRequestStart("req-mic", 48000, 1, 0, 1), 5);
  int16_t pcm[480] = {};
  Kro_OnAudioInput("req-mic", 48000, 1, pcm, sizeof pcm, nullptr, 0, 0, 0);
  recorder.Clear();
  EXPECT_EQ(Kro_AudioInputRequestStart("req-mic", 48000, 1, 0, 1), 1);
  EXPECT_TRUE(recorder.Events(1).empty());
  EXPECT_EQ(Kro_AudioInputRequestStop("req-mic"), 5);
  EXPECT_EQ(recorder.Events(2).size(), 1u);
  Kro_OnAudioInputDidStop("req-mic");

  // Without a listener: a start of an idle id is false, a stop of a running one true.
  Kro_AudioSetListener(nullptr);
  EXPECT_EQ(Kro_AudioOutputRequestStart("req-spk", 48000, 2), 0);
  int16_t out[960];
  Kro_OnAudioOutput("req-spk", 48000, 2, out, sizeof out);
  EXPECT_EQ(Kro_AudioOutputRequestStop("req-spk"), 1);
  Kro_OnAudioOutputDidStop("req-spk");

  // A start request for a running capture asks for a change instead.
  int width = 16, height = 16;
  uint8_t frame[16 * 16 * 3 / 2] = {};
  Kro_OnVideoCapture("req-cam", 0, 0, 0, &width, &height, frame, nullptr);
  recorder.Clear();
  Kro_VideoCaptureRequestStart("req-cam", 1280, 720, 30);
  ASSERT_EQ(recorder.Events(30).size(), 1u);
  EXPECT_TRUE(recorder.Events(20).empty());
  Kro_OnVideoCaptureDidStop("req-cam");
  Kro_VideoCaptureRequestStart("req-cam", 1280, 720, 30);
  EXPECT_EQ(recorder.Events(20).size(), 1u);
  EXPECT_EQ(Kro_VideoCaptureRequestStart(nullptr, 1, 1, 1), 0);
  Kro_VideoSetListener(nullptr);
}

}  // namespace
