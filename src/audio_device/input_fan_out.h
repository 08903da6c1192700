// Hands one input source's blocks to the input callbacks, and ends its stream so that every
// callback sees each block it is part of before the end-of-stream block, and nothing of that
// stream after it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "audio_device/stream_ticket.h"
#include "base/lock.h"

namespace kro {

inline constexpr int kAudioIdCapacity = 512;

// Copies text into an id area of kAudioIdCapacity bytes, cut to fit and terminated.
void CopyAudioId(char* area, const char* text);

class InputFanOut {
 public:
  // Hands the block to the input callbacks under a copy of id, so that a stop or start made
  // by a callback changes nothing the later callbacks see. A block that arrives while another
  // thread is inside a fan-out of this source, or while this source's end-of-stream block
  // waits to go up (a stream stopped and restarted from a callback), is dropped: it would
  // reach callbacks before the old stream's end. So is a block whose stream was stopped before
  // it got here (from a thread the stop gave up without waiting): it would come after the
  // stream's end, or under a later stream's id. Answers false for a dropped block.
  bool Deliver(const StreamTicket& stream, const char* id, int rate, int channels, int16_t* pcm,
               int bytes, int* micLevel, int playDelayMs, int recDelayMs, int clockDrift);
  // Ends id's stream: marks id stopped and, when it was started, hands up its end-of-stream
  // block, once this source's fan-out in progress has returned, on the thread delivering it;
  // else once the outermost fan-out of the calling thread has returned (a stop from a callback
  // or a listener of any input); else once the calling thread has left its walks of other
  // callback lists; else at once. The source takes no block from then until the end is up. A
  // fan-out nested in another on one thread would take the callback list's shared lock a second
  // time, which waits behind a thread adding or removing a callback.
  void EndStream(const char* id);
  // EndStream in two halves, for a stop that must close the source under a lock of its own
  // before another thread may start a stream of it there: CloseForEnd decides, and answers true
  // when the caller must hand the end up itself with SendEndNow, outside that lock (the source
  // takes no block until then).
  bool CloseForEnd(const char* id);
  void SendEndNow(const char* id);

 private:
  struct PendingEnd {
    DWORD sender = 0;  // the thread that hands it up, or 0 when none waits
    char id[kAudioIdCapacity] = {};
  };

  friend struct OpenFanOut;
  // Hands up the end left for sender, if any; the source stays closed to blocks until it is up.
  // False when none was left for sender.
  bool SendPendingEnd(DWORD sender);
  // The push a walk holds for an end left for the walking thread.
  static void SendEndLeftInsideWalk(void* source, const char* id);

  std::unique_ptr<CriticalSection> mLock = CreateCriticalSection();
  DWORD mDeliverer = 0;   // guarded by mLock; the thread inside a fan-out, or 0
  PendingEnd mEnd;        // guarded by mLock
  bool mSending = false;  // guarded by mLock; an end block is going up
};

}  // namespace kro
