// Process attach and detach. Attach loads the shader compiler, registers the "KRO" window class,
// makes the core's locks and the framework object; detach undoes them, the framework object only
// when the host terminated both sides before unloading the library.
#include <windows.h>

#include <string>

#include "api/framework.h"
#include "base/log.h"
#include "base/unique_handle.h"
#include "core/capture_effects.h"
#include "core/core_locks.h"
#include "core/shader_compiler.h"

// The runtimes' own entry points for what they keep per thread and per load.
extern "C" const PIMAGE_TLS_CALLBACK __xl_f;  // NOLINT(bugprone-reserved-identifier)
namespace __gnu_cxx {                         // NOLINT(bugprone-reserved-identifier)
void __freeres();                             // NOLINT(bugprone-reserved-identifier)
}  // namespace __gnu_cxx

namespace {

ATOM gWindowClass = 0;

// The folder of this library, with its trailing separator.
std::wstring LibraryFolder(HINSTANCE self) {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder(path, length);
  size_t cut = folder.find_last_of(L'\\');
  if (cut == std::wstring::npos) cut = folder.find_last_of(L'/');
  return cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut + 1);
}

void LoadShaderCompiler(HINSTANCE self) {
  const std::wstring folder = LibraryFolder(self);
  // Both modules stay loaded for the life of the process.
  LoadLibraryW((folder + L"D3DCompiler_43.dll").c_str());
  HMODULE d3dx = LoadLibraryW((folder + L"d3dx9_43.dll").c_str());
  if (!d3dx) d3dx = LoadLibraryW(L"d3dx9_43.dll");
  if (d3dx) {
    kro::SetShaderCompilerEntry(reinterpret_cast<void*>(GetProcAddress(d3dx, "D3DXCompileShader")));
  }
}

void RegisterWindowClass() {
  if (gWindowClass != 0) return;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KRO";
  gWindowClass = RegisterClassExW(&windowClass);
}

void Attach(HINSTANCE self) {
  LoadShaderCompiler(self);
  RegisterWindowClass();
  kro::CreateCoreLocks();
  kro::LogInfo("Kro Intialize API %d VERSION:%s", kro::kApiLevel, kro::kVersion);
  kro::CreateInstance();
}

void Detach() {
  kro::SetLogCallback(nullptr);
  kro::LogInfo("Kro Terminate API %d VERSION:%s", kro::kApiLevel, kro::kVersion);
  kro::DeleteCoreLocks();
  kro::FreePanoramaBuffers();
  if (gWindowClass != 0) {
    UnregisterClassW(L"KRO", nullptr);
    gWindowClass = 0;
  }
}

// What an unload gives back beyond Detach; at the process's exit all of it goes with the
// process. The framework object goes if the host terminated both sides first.
void ReleaseForUnload(HINSTANCE self) {
  kro::DeleteInstanceIfIdle();
  // The threads runtime keeps a record (a thread handle and an event) for each thread that used
  // it and frees it when that thread ends. The unloading thread outlives this copy of the
  // runtime, so its record is freed through the runtime's own thread-detach callback, the call
  // its end would make. Other threads that still hold one keep it.
  if (__xl_f != nullptr) __xl_f(self, DLL_THREAD_DETACH, nullptr);
  // The C++ runtime's emergency pool for exceptions, which it frees only when asked.
  __gnu_cxx::__freeres();
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      Attach(self);
      break;
    case DLL_PROCESS_DETACH:
      Detach();
      if (reserved == nullptr) ReleaseForUnload(self);
      break;
    default:
      break;
  }
  return TRUE;
}
