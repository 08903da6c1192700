#include "audio_device/input_fan_out.h"

#include <cstring>

#include "base/thread_slot.h"
#include "core/device_table.h"
#include "core/event_hold.h"
#include "kro/kro.h"

namespace kro {

// The sources whose ends wait for the outermost input fan-out of a thread to return; it lives
// on that fan-out's stack. There are two sources (the device input and the loopback).
struct OpenFanOut {
  static constexpr int kCapacity = 4;
  InputFanOut* sources[kCapacity] = {};
  int count = 0;

  bool Add(InputFanOut* source) {
    for (int i = 0; i < count; ++i) {
      if (sources[i] == source) return true;
    }
    if (count == kCapacity) return false;
    sources[count++] = source;
    return true;
  }
  // Hands up every end left for this thread, also those that the ends' own callbacks leave.
  void SendEnds(DWORD self) {
    for (bool sent = true; sent;) {
      sent = false;
      for (int i = 0; i < count; ++i) sent = sources[i]->SendPendingEnd(self) || sent;
    }
  }
};

namespace {

// The open outermost input fan-out of each thread, null outside one.
ThreadSlot gOpenFanOut;

void SendEnd(const char* id) {
  Kro_OnAudioInput(id, 0, 0, nullptr, 0, nullptr, 0, 0, 0);
}

}  // namespace

void CopyAudioId(char* area, const char* text) {
  const size_t length = strnlen(text, kAudioIdCapacity - 1);
  std::memmove(area, text, length);
  area[length] = '\0';
}

bool InputFanOut::Deliver(const StreamTicket& stream, const char* id, int rate, int channels,
                          int16_t* pcm, int bytes, int* micLevel, int playDelayMs, int recDelayMs,
                          int clockDrift) {
  const DWORD self = GetCurrentThreadId();
  {
    // The stream is checked under the lock that the end takes: a stop moves it on before it
    // ends the stream, so the block either goes first (and the end waits for it) or not at all.
    CritSectionGuard guard(*mLock);
    if (!stream.Current() || mDeliverer != 0 || mEnd.sender != 0 || mSending) return false;
    mDeliverer = self;
  }
  OpenFanOut mine;
  const bool outermost = !gOpenFanOut.Get() && gOpenFanOut.Set(&mine);
  char stable[kAudioIdCapacity];
  CopyAudioId(stable, id);
  Kro_OnAudioInput(stable, rate, channels, pcm, bytes, micLevel, playDelayMs, recDelayMs,
                   clockDrift);
  // An end left for this thread by a stop from another one goes up before the source is free.
  // The source is freed under the same lock that finds no end left, so that a stop coming in
  // between cannot leave its end to a thread that has stopped looking.
  for (;;) {
    {
      CritSectionGuard guard(*mLock);
      if (mEnd.sender != self) {
        mDeliverer = 0;
        break;
      }
    }
    SendPendingEnd(self);
  }
  if (outermost) {
    mine.SendEnds(self);
    gOpenFanOut.Set(nullptr);
  }
  return true;
}

void InputFanOut::EndStream(const char* id) {
  if (CloseForEnd(id)) SendEndNow(id);
}

bool InputFanOut::CloseForEnd(const char* id) {
  const DWORD self = GetCurrentThreadId();
  auto* open = static_cast<OpenFanOut*>(gOpenFanOut.Get());
  CritSectionGuard guard(*mLock);
  // An end on its way covers this stop: the source is closed to blocks until it is up, so no
  // other stream of it can have begun.
  if (mEnd.sender != 0 || mSending) return false;
  // A block of this source in progress on another thread goes before the end, so that
  // thread sends it, whatever this one is in. That block may be its stream's first, so whether
  // the id runs is settled only once it is through, when the end is due.
  DWORD sender = mDeliverer;
  if (sender == 0 && open && open->Add(this)) sender = self;
  // Inside a walk of another list (a render callback stopping an input), the input list's
  // shared lock taken here could queue behind a waiting writer that waits for that walk: the
  // end goes up once this thread has left its walks. The source stays closed to blocks until
  // then, so that a stream started again meanwhile cannot hand its blocks up before that end.
  if (sender == 0) {
    const HeldPush held = HoldPushInsideWalk(SendEndLeftInsideWalk, this, id);
    if (held == HeldPush::kDropped) {
      MarkDeviceStopped(DeviceKind::kAudioInput, id);
      return false;
    }
    if (held == HeldPush::kHeld) sender = self;
  }
  if (sender != 0) {
    mEnd.sender = sender;
    CopyAudioId(mEnd.id, id);
    return false;
  }
  // Settled under the lock, and the source closed while the end goes up: a block that comes
  // in meanwhile (a stream started again on another thread) would go up before the end.
  if (!MarkDeviceStopped(DeviceKind::kAudioInput, id)) return false;
  mSending = true;
  return true;
}

void InputFanOut::SendEndNow(const char* id) {
  SendEnd(id);
  CritSectionGuard guard(*mLock);
  mSending = false;
}

void InputFanOut::SendEndLeftInsideWalk(void* source, const char*) {
  static_cast<InputFanOut*>(source)->SendPendingEnd(GetCurrentThreadId());
}

bool InputFanOut::SendPendingEnd(DWORD sender) {
  char id[kAudioIdCapacity];
  {
    CritSectionGuard guard(*mLock);
    if (mEnd.sender != sender) return false;
    mEnd.sender = 0;
    mSending = true;
    CopyAudioId(id, mEnd.id);
  }
  if (MarkDeviceStopped(DeviceKind::kAudioInput, id)) SendEnd(id);
  CritSectionGuard guard(*mLock);
  mSending = false;
  return true;
}

}  // namespace kro
