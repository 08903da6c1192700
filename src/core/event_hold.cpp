#include "core/event_hold.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/no_throw.h"
#include "base/thread_slot.h"
#include "core/events.h"

namespace kro {
namespace {

// The record of the outermost hold of each thread, null where no hold is open.
ThreadSlot gHeld;

EventHold::Record* HeldRecord() {
  return static_cast<EventHold::Record*>(gHeld.Get());
}

unsigned WalkBit(CallbackKind kind) {
  return 1u << static_cast<int>(kind);
}

void CarryOut(const EventHold::Held& item) {
  if (item.push) {
    NoThrow(0, [&] {
      item.push(item.context, item.text);
      return 0;
    });
    return;
  }
  // A destructor must not throw; the dispatcher behind the word is the library's own code.
  const KroEventListener listener = detail::ListenerFor(item.code);
  if (!listener) return;
  NoThrow(0, [&] { return listener(item.code, item.text, item.length); });
}

// False when the item could not be stored.
bool Keep(EventHold::Record& record, int code, EventHold::Push push, void* context,
          const char* text, int length) {
  return NoThrow(false, [&] {
    EventHold::Held& item = record.held.emplace_back();
    item.code = code;
    item.push = push;
    item.context = context;
    item.length = std::clamp(length, 0, static_cast<int>(sizeof item.text) - 1);
    std::memcpy(item.text, text, static_cast<size_t>(item.length));
    item.text[item.length] = '\0';
    return true;
  });
}

bool KeepPush(EventHold::Record& record, EventHold::Push push, void* context, const char* id) {
  const int length = static_cast<int>(strnlen(id, sizeof(EventHold::Held::text) - 1));
  return Keep(record, 0, push, context, id, length);
}

}  // namespace

EventHold::EventHold() {
  if (HeldRecord()) return;
  // Without a slot the thread holds nothing and events go out at once, as before any hold.
  mOutermost = gHeld.Set(&mRecord);
}

EventHold::EventHold(CallbackKind walked) : EventHold() {
  Record* record = HeldRecord();
  if (!record || (record->walking & WalkBit(walked))) return;
  mWalkBit = WalkBit(walked);
  record->walking |= mWalkBit;
}

EventHold::~EventHold() {
  if (mWalkBit) HeldRecord()->walking &= ~mWalkBit;
  if (!mOutermost) return;
  // Cleared first: what these listeners and pushes do opens holds of its own.
  gHeld.Set(nullptr);
  for (const Held& item : mRecord.held) CarryOut(item);
}

bool HoldEvent(int code, const char* text, int length) {
  EventHold::Record* record = HeldRecord();
  if (!record) return false;
  // Raising it here instead could wait for this very thread; the event is lost, not the call.
  if (!Keep(*record, code, nullptr, nullptr, text, length)) LogError("event %d dropped", code);
  return true;
}

HeldPush HoldPushInsideWalk(EventHold::Push push, void* context, const char* id) {
  EventHold::Record* record = HeldRecord();
  if (!record || record->walking == 0) return HeldPush::kNotWalking;
  if (KeepPush(*record, push, context, id)) return HeldPush::kHeld;
  // Pushing here would take a list this thread may hold; the end is lost, not the call.
  LogError("end of stream %s dropped", id);
  return HeldPush::kDropped;
}

bool HoldPush(EventHold::Push push, void* context, const char* id) {
  EventHold::Record* record = HeldRecord();
  return record && KeepPush(*record, push, context, id);
}

bool IsWalkingAnyList() {
  const EventHold::Record* record = HeldRecord();
  return record && record->walking != 0;
}

}  // namespace kro
