// Loading and unloading the library repeatedly is clean, and a process may exit with streams
// still running.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_handle.h"

#include "kro/kro.h"  // constants only: the functions are looked up by name
#include "support/process_resources.h"
#include "support/wait.h"
#include "video_capture/virtual_camera.h"

namespace {

using InitializeFn = int(__cdecl*)(void*);
using TerminateFn = int(__cdecl*)();
using PushFn = int(__cdecl*)(const char*, int, int, int, int*, int*, uint8_t*, void*);

struct Library {
  HMODULE module = LoadLibraryW(L"kro.dll");
  Library() = default;
  explicit Library(HMODULE loaded) : module(loaded) {}
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
  }
  ~Library() {
    if (module) FreeLibrary(module);
  }
};

void UseOnce() {
  Library kro;
  ASSERT_NE(kro.module, nullptr);
  kro.Get<InitializeFn>("Kro_AudioInitialize")(nullptr);
  kro.Get<InitializeFn>("Kro_VideoInitialize")(nullptr);
  int width = 32, height = 32;
  uint8_t frame[32 * 32 * 3 / 2] = {};
  kro.Get<PushFn>("Kro_OnVideoCapture")("loaded", 0, 0, 0, &width, &height, frame, nullptr);
  kro.Get<TerminateFn>("Kro_VideoTerminate")();
  kro.Get<TerminateFn>("Kro_AudioTerminate")();
}

// Runs rounds of use, each a load and an unload, and expects handles and heap back where they were.
void ExpectRoundsReturnEveryResource(unsigned rounds, void (*use)()) {
  const auto baseline = kro::test::ProcessResources::Now();
  for (unsigned round = 0; round < rounds; ++round) use();
  EXPECT_TRUE(kro::test::ResourcesReturnTo(baseline, 2, 2))
      << "before " << baseline.Describe() << ", after "
      << kro::test::ProcessResources::Now().Describe() << baseline.DescribeNewHandles();
  // The 32-bit build's runtime keeps a few hundred bytes of each load, its heap growing in
  // steps; the 64-bit build's keeps none, so there even the framework object's few hundred bytes
  // per load would show. Nothing of the library's own may stay.
  constexpr size_t kRuntimeBytesPerLoad = sizeof(void*) == 4 ? 1024 : 0;
  EXPECT_LE(kro::test::ProcessResources::Now().heapBytes,
            baseline.heapBytes + rounds * kRuntimeBytesPerLoad + 2048)
      << "before " << baseline.Describe() << ", after "
      << kro::test::ProcessResources::Now().Describe();
}

TEST(Loading, RepeatedLoadAndUnloadReturnsEveryResource) {
  // The multimedia library would otherwise be unloaded with the library each time, and its audio
  // codec manager leaves registry keys open on every load; holding it keeps the count to ours.
  LoadLibraryW(L"winmm.dll");
  // The first rounds bring up what the system keeps for later loads.
  for (int warm = 0; warm < 3; ++warm) UseOnce();
  ExpectRoundsReturnEveryResource(20, UseOnce);
}

// Counts the blocks of the input streams.
std::atomic<int> gInputBlocks{0};
int KRO_CALL CountInput(void*, const char*, int, int, int16_t* pcm, int, int*, int, int, int) {
  if (pcm) ++gInputBlocks;
  return 0;
}

// The device threads of an input and an output, once they have carried a few blocks each, leave
// nothing behind them after an unload either.
void StreamAudioOnce() {
  Library kro;
  ASSERT_NE(kro.module, nullptr);
  using AddFn = int(__cdecl*)(void*, decltype(&CountInput));
  using RemoveFn = int(__cdecl*)(void*);
  using InputStartFn = int(__cdecl*)(const char*, int, int, int, int);
  using OutputStartFn = int(__cdecl*)(const char*, int, int);
  using StopFn = int(__cdecl*)(const char*);
  kro.Get<InitializeFn>("Kro_AudioInitialize")(nullptr);
  kro.Get<AddFn>("Kro_AudioInputAddCallback")(&gInputBlocks, &CountInput);
  gInputBlocks = 0;
  ASSERT_EQ(kro.Get<OutputStartFn>("Kro_AudioOutputStart")("default", 48000, 2), 0);
  ASSERT_EQ(kro.Get<InputStartFn>("Kro_AudioInputStart")("default", 48000, 2, 0, 0), 0);
  EXPECT_TRUE(kro::test::WaitFor([] { return gInputBlocks > 3; }));
  kro.Get<StopFn>("Kro_AudioInputStop")("default");
  kro.Get<StopFn>("Kro_AudioOutputStop")("default");
  kro.Get<RemoveFn>("Kro_AudioInputRemoveCallback")(&gInputBlocks);
  kro.Get<TerminateFn>("Kro_AudioTerminate")();
}

// On the waveform device, whose one module thread carries both directions.
TEST(Loading, AnUnloadAfterAudioStreamsReturnsEveryResource) {
  LoadLibraryW(L"winmm.dll");
  for (int warm = 0; warm < 3; ++warm) StreamAudioOnce();
  ExpectRoundsReturnEveryResource(10, StreamAudioOnce);
}

// With a window listener, each unload leaves the texts it posted in its last 5 s in the process
// heap, where a queued message may still read them, and nothing more: the growth is bounded by
// those texts with a heap block's overhead each.
TEST(Loading, AnUnloadKeepsOnlyTheTextsItPostedLately) {
  LoadLibraryW(L"winmm.dll");
  const HWND window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  constexpr int kEvents = 20;
  size_t textBytes = 0;  // of one round's posted texts, with their NULs
  const auto useWithWindow = [&] {
    Library kro;
    ASSERT_NE(kro.module, nullptr);
    kro.Get<InitializeFn>("Kro_VideoInitialize")(window);
    using RequestAddFn = int(__cdecl*)(const char*, int, int, int);
    for (int i = 0; i < kEvents; ++i) {
      kro.Get<RequestAddFn>("Kro_VideoRenderRequestAdd")(("posted-" + std::to_string(i)).c_str(), 3,
                                                         320, 240);
    }
    kro.Get<TerminateFn>("Kro_VideoTerminate")();
    MSG message = {};
    textBytes = 0;
    while (PeekMessageW(&message, window, KRO_VIDEO_EVENT_MESSAGE, KRO_VIDEO_EVENT_MESSAGE,
                        PM_REMOVE)) {
      textBytes += std::strlen(reinterpret_cast<const char*>(message.lParam)) + 1;
    }
  };
  for (int warm = 0; warm < 3; ++warm) useWithWindow();
  ASSERT_GT(textBytes, static_cast<size_t>(kEvents) * 60) << "every event was posted";
  const auto baseline = kro::test::ProcessResources::Now();
  constexpr unsigned kRounds = 10;
  for (unsigned round = 0; round < kRounds; ++round) useWithWindow();
  // A block of the process heap costs its header and alignment beyond what it holds.
  constexpr size_t kBlockOverhead = 64;
  constexpr size_t kRuntimeBytesPerLoad = sizeof(void*) == 4 ? 1024 : 0;
  const size_t keptPerUnload = textBytes + kEvents * kBlockOverhead + kRuntimeBytesPerLoad;
  EXPECT_LE(kro::test::ProcessResources::Now().heapBytes,
            baseline.heapBytes + kRounds * keptPerUnload + 2048)
      << "before " << baseline.Describe() << ", after "
      << kro::test::ProcessResources::Now().Describe() << "; " << textBytes
      << " bytes of text a round";
  DestroyWindow(window);
}

// A window may still hold a posted event message when the host unloads the library; the text
// that the message points at stays readable for its 5 s all the same.
TEST(Loading, PostedEventTextsOutliveAnUnload) {
  const HWND window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const char* expected =
      R"({"Render":"posted-before-unload","SourceType":3,"Width":320,"Height":240})";
  {
    Library kro;
    ASSERT_NE(kro.module, nullptr);
    kro.Get<InitializeFn>("Kro_VideoInitialize")(window);
    using RequestAddFn = int(__cdecl*)(const char*, int, int, int);
    kro.Get<RequestAddFn>("Kro_VideoRenderRequestAdd")("posted-before-unload", 3, 320, 240);
    kro.Get<TerminateFn>("Kro_VideoTerminate")();
  }
  // What the process allocates next takes whatever memory the unload gave back.
  std::vector<std::vector<char>> filler;
  for (size_t size = 8; size <= 2048; size += 4) {
    for (int i = 0; i < 8; ++i) filler.emplace_back(size, 'X');
  }
  MSG message = {};
  ASSERT_TRUE(
      PeekMessageW(&message, window, KRO_VIDEO_EVENT_MESSAGE, KRO_VIDEO_EVENT_MESSAGE, PM_REMOVE));
  EXPECT_EQ(message.wParam, 25u);
  EXPECT_STREQ(reinterpret_cast<const char*>(message.lParam), expected);
  DestroyWindow(window);
}

// The child starts what it can and leaves without terminating anything.
int RunChild() {
  Library kro;
  if (!kro.module) return 10;
  kro.Get<InitializeFn>("Kro_AudioInitialize")(nullptr);
  kro.Get<InitializeFn>("Kro_VideoInitialize")(nullptr);
  using StartFn = int(__cdecl*)(const char*, int, int, int, int, int);
  using NameFn = int(__cdecl*)(int, char*, char*);
  using AudioStartFn = int(__cdecl*)(const char*, int, int);
  char id[512], name[512];
  kro.Get<AudioStartFn>("Kro_AudioOutputStart")("default", 48000, 2);
  if (kro.Get<NameFn>("Kro_DesktopGetName")(0, id, name) == 0) {
    using CaptureStartFn = int(__cdecl*)(const char*, int, int, int);
    kro.Get<CaptureStartFn>("Kro_VideoCaptureStart")(id, 0, 0, 10);
  }
  (void)sizeof(StartFn);
  Sleep(500);
  ExitProcess(0);
}

TEST(Loading, AProcessMayExitWithStreamsRunning) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --child";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 98);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the child hung on its way out";
  EXPECT_EQ(code, 0u);
}

std::atomic<int> gFramesSeen{0};
std::atomic<int> gBlocksSeen{0};

int __cdecl CountFrame(void*, const char*, int, int, int, int*, int*, uint8_t*, void*) {
  ++gFramesSeen;
  return 0;
}

int __cdecl CountBlock(void*, const char*, int, int, int16_t*, int bytes, int*, int, int, int) {
  if (bytes > 0) ++gBlocksSeen;
  return 0;
}

// Whether the counts grow by some more within a generous deadline (the blocks only when audio
// runs), serving this thread's window meanwhile.
bool StillDelivering(bool audio) {
  const int frames = gFramesSeen + 5, blocks = audio ? gBlocksSeen + 20 : 0;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (gFramesSeen < frames || gBlocksSeen < blocks) {
    if (GetTickCount64() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Unloads the library as it runs and checks that it stays loaded and delivering.
int UnloadAndCheck(Library& kro, const wchar_t* eventName, bool audio) {
  const HMODULE module = kro.module;
  if (!StillDelivering(audio)) return 19;
  if (!FreeLibrary(std::exchange(kro.module, nullptr))) return 20;
  if (!StillDelivering(audio)) return 21;
  if (GetModuleHandleW(L"kro.dll") != module) return 22;
  const HANDLE survived = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
  if (!survived || !SetEvent(survived)) return 23;
  // The devices run on; the process ends without waiting for them.
  ExitProcess(0);
}

// The child starts a device of every kind, with the camera played by a virtual one, or only the
// camera with only the video side initialised (so that no thread of the library runs), unloads
// the library without terminating anything and goes on living; it signals the named event once
// frames (and blocks) have gone on arriving after the unload.
int RunUnloadChild(const wchar_t* eventName, bool cameraOnly) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  kro::test::VirtualCamera camera(kro::test::CameraSpec{}, kro::test::TestClassId(3));
  const HWND window = CreateWindowW(L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 160, 120, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
  HMODULE module = LoadLibraryW(L"kro.dll");
  if (!module || !window || !camera.Registered()) return 10;
  Library kro{module};
  if (!cameraOnly) kro.Get<InitializeFn>("Kro_AudioInitialize")(nullptr);
  kro.Get<InitializeFn>("Kro_VideoInitialize")(nullptr);
  using AddFn = int(__cdecl*)(void*, void*);
  kro.Get<AddFn>("Kro_VideoCaptureAddCallback")(nullptr, reinterpret_cast<void*>(&CountFrame));
  kro.Get<AddFn>("Kro_AudioInputAddCallback")(nullptr, reinterpret_cast<void*>(&CountBlock));
  using NameFn = int(__cdecl*)(int, char*, char*);
  using CaptureStartFn = int(__cdecl*)(const char*, int, int, int);
  using AudioStartFn = int(__cdecl*)(const char*, int, int);
  using InputStartFn = int(__cdecl*)(const char*, int, int, int, int);
  using RenderAddFn = int(__cdecl*)(void*, const char*, int, int);
  using RenderStartFn = int(__cdecl*)(void*, int);
  char screen[512], camera0[512], name[512];
  if (kro.Get<NameFn>("Kro_DesktopGetName")(0, screen, name) != 0) return 11;
  if (kro.Get<NameFn>("Kro_CameraGetName")(0, camera0, name) != 0) return 12;
  const auto captureStart = kro.Get<CaptureStartFn>("Kro_VideoCaptureStart");
  if (captureStart(camera0, 320, 240, 30) != 0) return 13;
  if (cameraOnly) return UnloadAndCheck(kro, eventName, false);
  if (captureStart(screen, 0, 0, 10) != 0) return 13;
  if (kro.Get<RenderAddFn>("Kro_VideoRenderAdd")(window, screen, 0, 0) != 0) return 14;
  if (kro.Get<RenderStartFn>("Kro_VideoRenderStart")(window, 0) != 0) return 15;
  if (kro.Get<AudioStartFn>("Kro_AudioOutputStart")("default", 48000, 2) != 0) return 16;
  if (kro.Get<InputStartFn>("Kro_AudioInputStart")("default", 48000, 2, 0, 0) != 0) return 17;
  const bool coreAudio = GetEnvironmentVariableW(L"KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr, 0) > 0;
  if (coreAudio && kro.Get<InputStartFn>("Kro_AudioInputStart")("loopback", 48000, 2, 0, 0) != 0) {
    return 18;
  }
  return UnloadAndCheck(kro, eventName, true);
}

// Runs this program as a child with the arguments and answers whether it set the named event,
// which it sets only once all its checks held: its exit status alone might be lost.
bool ChildSignalled(const std::wstring& arguments, const wchar_t* eventName) {
  const kro::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, eventName));
  if (!event) return false;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  const kro::UniqueKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  // Longer than the child's own waits (two of up to 60 s for frames and blocks, and its starts),
  // so that a child that stops delivering answers with the status of the check that failed.
  if (WaitForSingleObject(process.hProcess, 200000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 98);
    ADD_FAILURE() << "the child hung";
  }
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  const bool signalled = WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0;
  if (!signalled) ADD_FAILURE() << "the child ended with status 0x" << std::hex << code;
  return signalled;
}

// An unload without terminate, with a device of every kind running (with either audio device),
// or only a camera, whose streaming thread is not the library's, leaves the library loaded and
// its devices delivering.
TEST(Loading, AnUnloadWithDevicesRunningLeavesThemRunning) {
  struct Case {
    const char* what;
    bool coreAudio;
    const wchar_t* mode;
  };
  for (const Case& run :
       {Case{"every device, waveform audio", false, L"all"},
        Case{"every device, Core Audio", true, L"all"}, Case{"only a camera", false, L"camera"}}) {
    SCOPED_TRACE(run.what);
    SetEnvironmentVariableW(L"KRO_ENABLE_WINDOWS_CORE_AUDIO", run.coreAudio ? L"true" : nullptr);
    const std::wstring eventName = L"kro-unload-survived-" +
                                   std::to_wstring(GetCurrentProcessId()) + run.mode +
                                   (run.coreAudio ? L"c" : L"w");
    EXPECT_TRUE(
        ChildSignalled(L"--unload-running " + eventName + L" " + run.mode, eventName.c_str()));
  }
  SetEnvironmentVariableW(L"KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return RunChild();
  if (argc > 3 && std::string(argv[1]) == "--unload-running") {
    const std::string name(argv[2]);
    return RunUnloadChild(std::wstring(name.begin(), name.end()).c_str(),
                          std::string(argv[3]) == "camera");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
