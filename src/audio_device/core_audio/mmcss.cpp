#include "audio_device/core_audio/mmcss.h"

namespace kro {
namespace {

MmcssFunctions gFunctions;
bool gAvailable = false;
// The system's one-time initialisation, not the runtime's: the runtime's keeps kernel objects
// that no unload of the library gives back.
INIT_ONCE gLoadOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK LoadFunctions(PINIT_ONCE, PVOID, PVOID*) {
  // Kept loaded for the process: stream threads of any later device use the functions.
  HMODULE avrt = LoadLibraryW(L"Avrt.dll");
  if (!avrt) return TRUE;
  gFunctions.revert = reinterpret_cast<decltype(gFunctions.revert)>(
      GetProcAddress(avrt, "AvRevertMmThreadCharacteristics"));
  gFunctions.join = reinterpret_cast<decltype(gFunctions.join)>(
      GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
  gFunctions.setPriority = reinterpret_cast<decltype(gFunctions.setPriority)>(
      GetProcAddress(avrt, "AvSetMmThreadPriority"));
  gAvailable = gFunctions.revert && gFunctions.join && gFunctions.setPriority;
  return TRUE;
}

}  // namespace

bool LoadMmcss() {
  InitOnceExecuteOnce(&gLoadOnce, LoadFunctions, nullptr, nullptr);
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
