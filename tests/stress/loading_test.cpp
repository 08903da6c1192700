// Loading and unloading the library repeatedly is clean, and a process may exit with streams
// still running.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro/kro.h"  // constants only: the functions are looked up by name
#include "support/process_resources.h"

namespace {

using InitializeFn = int(__cdecl*)(void*);
using TerminateFn = int(__cdecl*)();
using PushFn = int(__cdecl*)(const char*, int, int, int, int*, int*, uint8_t*, void*);

struct Library {
  HMODULE module = LoadLibraryW(L"kro.dll");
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

TEST(Loading, RepeatedLoadAndUnloadReturnsEveryResource) {
  // The multimedia library would otherwise be unloaded with the library each time, and its audio
  // codec manager leaves registry keys open on every load; holding it keeps the count to ours.
  LoadLibraryW(L"winmm.dll");
  // The first rounds bring up what the system keeps for later loads.
  for (int warm = 0; warm < 3; ++warm) UseOnce();
  const auto baseline = kro::test::ProcessResources::Now();
  constexpr unsigned kRounds = 20;
  for (unsigned round = 0; round < kRounds; ++round) UseOnce();
  EXPECT_TRUE(kro::test::ResourcesReturnTo(baseline, 2, 2))
      << "before " << baseline.Describe() << ", after "
      << kro::test::ProcessResources::Now().Describe() << baseline.DescribeNewHandles();
  // The 32-bit build's runtime keeps a few hundred bytes of each load, its heap growing in
  // steps; the 64-bit build's keeps none, so there even the framework object's few hundred bytes
  // per load would show. Nothing of the library's own may stay.
  constexpr size_t kRuntimeBytesPerLoad = sizeof(void*) == 4 ? 1024 : 0;
  EXPECT_LE(kro::test::ProcessResources::Now().heapBytes,
            baseline.heapBytes + kRounds * kRuntimeBytesPerLoad + 2048)
      << "before " << baseline.Describe() << ", after "
      << kro::test::ProcessResources::Now().Describe();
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return RunChild();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
