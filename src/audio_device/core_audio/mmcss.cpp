#include "audio_device/core_audio/mmcss.h"

#include <mutex>

namespace kro {
namespace {

MmcssFunctions gFunctions;
bool gAvailable = false;

}  // namespace

bool LoadMmcss() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the process: stream threads of any later device use the functions.
    HMODULE avrt = LoadLibraryW(L"Avrt.dll");
    if (!avrt) return;
    gFunctions.revert = reinterpret_cast<decltype(gFunctions.revert)>(
        GetProcAddress(avrt, "AvRevertMmThreadCharacteristics"));
    gFunctions.join = reinterpret_cast<decltype(gFunctions.join)>(
        GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
    gFunctions.setPriority = reinterpret_cast<decltype(gFunctions.setPriority)>(
        GetProcAddress(avrt, "AvSetMmThreadPriority"));
    gAvailable = gFunctions.revert && gFunctions.join && gFunctions.setPriority;
  });
  return gAvailable;
}

const MmcssFunctions& Mmcss() {
  return gFunctions;
}
bool MmcssAvailable() {
  return gAvailable;
}

MmcssTask::MmcssTask(const char* task) {
  if (!gAvailable) return;
  DWORD index = 0;
  mHandle = gFunctions.join(task, &index);
}

MmcssTask::~MmcssTask() {
  if (mHandle) gFunctions.revert(mHandle);
}

}  // namespace kro
