// What keeps the library loaded while it works: its threads, and its initialised sides.
#pragma once

#include <windows.h>

#include "base/unique_handle.h"

namespace kro {

// A reference to the module that holds this code (the library, or a program linked with it);
// empty when the system refuses one.
UniqueModule ReferenceThisModule();

// CreateThread for every thread the library starts. The thread holds a reference to this module
// from before it runs until entry has returned, and gives it back as it exits, so that a host
// that unloads the library while one of its threads runs leaves it loaded instead of unmapping
// the code under that thread. An exception that leaves entry is logged and ends the thread with
// status 1. Answers null, with the platform's error, as CreateThread does.
HANDLE CreateLibraryThread(SECURITY_ATTRIBUTES* security, SIZE_T stackBytes,
                           LPTHREAD_START_ROUTINE entry, void* arg, DWORD flags, DWORD* id);

}  // namespace kro
