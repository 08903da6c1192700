// Events 27 and 28 of a render channel follow its event 26. The 26 comes up on the pushing thread
// inside the render list's walk and is held until the walk ends, while the channel's renderer may
// draw the frame meanwhile: a 27 or 28 that comes up while the 26 of its channel is still on its
// way waits behind it, and the thread that raises the 26 raises them right after it. Nothing
// waits for another thread, and no listener runs under the table's lock.
#pragma once

#include <cstdint>

namespace kro {

// Marks the event 26 of the channel (window, id) as on its way; answers its ticket, or 0 when it
// could not be recorded (the channel's events then go out as they come).
uint64_t BeginRenderReceived(void* window, const char* id);

// The 26 of ticket was raised (or lost): raises, in order, what waited behind it, held like any
// event when the calling thread is inside a walk. A ticket of 0 does nothing.
void EndRenderReceived(uint64_t ticket);

// Keeps the finished text of event code of the channel (window, id) behind its 26 while that is
// on its way; false when none is, and the caller raises the event itself.
bool WaitBehindRenderReceived(void* window, const char* id, int code, const char* text, int length);

}  // namespace kro
