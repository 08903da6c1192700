#include "video_render/render_channel.h"

#include <cstring>

#include "base/log.h"
#include "core/callback_list.h"
#include "core/event_hold.h"
#include "core/events.h"
#include "video_render/effect_fx.h"
#include "video_render/win_video_direct3d9.h"

namespace kro::render {

RenderChannel::RenderChannel(WinVideoDirect3D9* ownerRenderer, void* key, const char* streamId,
                             int channelLayer, int channelFitMode)
    : owner(ownerRenderer), windowKey(key), layer(channelLayer), fitMode(channelFitMode) {
  std::strncpy(id, streamId, kIdCapacity - 1);
}

RenderChannel::~RenderChannel() = default;

void RenderChannel::ReleaseTextures(bool reportLeftCounts) {
  for (ComPtr<IDirect3DTexture9>& texture : textures) {
    if (!texture) continue;
    const ULONG left = texture.ResetAndCount();
    if (reportLeftCounts && left != 0) {
      LogError("pTexture::Release ref count %d", static_cast<int>(left));
    }
  }
  textureWidth = textureHeight = 0;
}

void RenderChannel::PublishAnnounced() {
  int expected = kFrameAnnounced;
  if (frameState.compare_exchange_strong(expected, kFrameReady, std::memory_order_acq_rel)) {
    owner->WakeRenderer();
  }
}

void RenderChannel::RequeueFrame() {
  // Claimed like a pusher does, so that the frame fields are read only while nobody writes them.
  int expected = kFrameFree;
  if (!frameState.compare_exchange_strong(expected, kFrameWriting)) return;
  frameState.store(HoldsFrame() ? kFrameReady : kFrameFree, std::memory_order_release);
}

namespace {

// Run by the pushing thread once it has raised the event 26 that the channel's first frame waits
// for: that frame becomes ready. The channel is looked for in the render list, which it leaves
// before it is deleted, so that one removed meanwhile is not touched. It is matched by itself:
// not by the id, which the event's listener may have replaced, nor by the thread, whose other
// channels announced in the same walk still wait for their own 26.
void PublishAnnouncedFrame(void* announced, const char*) {
  ForEachCallback(CallbackKind::kVideoRender, [announced](void* user, void* function) {
    if (user != announced || function != reinterpret_cast<void*>(&OnChannelFrame)) return true;
    static_cast<RenderChannel*>(user)->PublishAnnounced();
    return false;
  });
}

// Whether the frame being written must wait for its event 26: a drawer that took it at once
// could raise the first-draw event (27) before the pusher has left its walk and raised the 26.
bool WaitsForItsAnnouncement(RenderChannel* channel, const char* id) {
  if (!HasListenerFor(kEventVideoRenderReceived)) return false;
  if (HoldPush(&PublishAnnouncedFrame, channel, id)) return true;
  LogError("render %s: first frame drawn without waiting for its event", id);
  return false;
}

}  // namespace

int KRO_CALL OnChannelFrame(void* user, const char* id, int sourceType, int angle, int mirror,
                            int* width, int* height, uint8_t* data, int timestamp) {
  auto* channel = static_cast<RenderChannel*>(user);
  if (!id || std::strcmp(id, channel->id) != 0) return 0;
  if (!data || !width || !height) {
    ReportRenderRemoveRequest(id, channel->windowKey);
    return 1;
  }
  const I420Size size{*width, *height};
  if (!IsAcceptableFrameSize(size.width, size.height)) return 1;

  // The previous frame is undrawn, or another pusher writes: this one is dropped, never queued.
  int expected = kFrameFree;
  if (!channel->frameState.compare_exchange_strong(expected, kFrameWriting)) return 1;

  // Reserving before anything changes keeps the fields consistent with the buffer when the
  // memory cannot be had: the frame is then dropped.
  if (!channel->frame.Reserve(size.RoomBytes())) {
    channel->frameState.store(kFrameFree);
    return 1;
  }
  channel->frameAngle = angle;
  if (mirror != channel->lastMirrorFlag.load()) {
    channel->lastMirrorFlag.store(mirror);
    channel->mirrorApplied.store(AppliedMirror(channel->mirrorMode.load(), sourceType, mirror));
  }
  channel->sourceType = sourceType;
  bool announced = false;
  if (channel->announceReceived.exchange(false)) {
    ReportRenderReceived(id, channel->windowKey, size.width, size.height);
    // Later frames are dropped meanwhile, as behind any undrawn frame.
    announced = WaitsForItsAnnouncement(channel, id);
  }
  channel->width = size.width;
  channel->height = size.height;
  channel->timestamp = timestamp;
  std::memcpy(channel->frame.Data(), data, size.FrameBytes());
  channel->frameState.store(announced ? kFrameAnnounced : kFrameReady, std::memory_order_release);
  if (!announced) channel->owner->WakeRenderer();
  return 1;
}

}  // namespace kro::render
