// Events 27 and 28 of a render channel follow its event 26. The 26 comes up on the pushing thread
// inside the render list's walk and is held until the walk ends, while the channel's renderer may
// draw the frame meanwhile: a 27 or 28 that comes up while the 26 of its channel is still on its
// way waits behind it. Once the 26 has been raised, a window renderer's thread is woken and
// raises what waited, so those events keep their thread; for a surface renderer, which has no
// thread, the thread that raised the 26 raises them right after it. Nothing waits for another
// thread, and no listener runs under the table's lock.
#pragma once

#include <windows.h>

#include <cstdint>

namespace kro {

// Marks the event 26 of the channel (window, id) as on its way; answers its ticket, or 0 when it
// could not be recorded (the channel's events then go out as they come).
uint64_t BeginRenderReceived(void* window, const char* id);

// The 26 of ticket was raised (or lost). What waited behind it is handed to the renderer's
// thread, whose wake event is set, or, without one, raised here in order (held like any event
// when the calling thread is inside a walk). A ticket of 0 does nothing.
void EndRenderReceived(uint64_t ticket);

// Keeps the finished text of event code of the channel (window, id) while its 26 is on its way or
// what waited behind it has not gone out yet; false when neither, and the caller raises the event
// itself. owner is the renderer that raises it, wake the event of its thread, or null for a
// renderer without one.
bool WaitBehindRenderReceived(void* window, const char* id, int code, const char* text, int length,
                              const void* owner, HANDLE wake);

// On the thread of the window renderer owner, holding no lock: raises, in order, its events
// that waited behind a 26 that has since been raised.
void RaiseReleasedRenderEvents(const void* owner);

// The renderer owner is deleted: what still waits for it is dropped.
void ForgetRenderEvents(const void* owner);

}  // namespace kro
