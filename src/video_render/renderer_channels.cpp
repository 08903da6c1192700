// The renderer's channel operations on the host's threads: adding, replacing and removing
// streams, their placement and orientation, effects, matches and locations.
#include <cstring>

#include "base/log.h"
#include "core/callback_list.h"
#include "video_render/direct3d_entry.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using render::RenderChannel;

void* FrameCallback() {
  return reinterpret_cast<void*>(&render::OnChannelFrame);
}

bool IsUsableId(const char* id) {
  return id && std::strlen(id) < render::kIdCapacity;
}

constexpr int kMatchDueDelay = 100;

}  // namespace

WinVideoDirect3D9::WinVideoDirect3D9(void* windowKey, bool surface)
    : mDeviceWindow(surface ? nullptr : static_cast<HWND>(windowKey)),
      mWindowKey(windowKey),
      mSurface(surface) {
  mPresent.SwapEffect = D3DSWAPEFFECT_DISCARD;
  mPresent.BackBufferFormat = D3DFMT_UNKNOWN;
  // The events live as long as the renderer, so that nobody ever signals a closed one.
  if (!surface) {
    mWakeEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    mRestarted.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
}

WinVideoDirect3D9::~WinVideoDirect3D9() {
  // No frame call may run while the renderer goes.
  for (auto& [id, channel] : mChannels) RemoveCallback(CallbackKind::kVideoRender, channel.get());
  Stop();
  LetRenderThreadGo();
  TermDevice();
  CritSectionGuard guard(mLock);
  mLayers.clear();
  for (auto& [id, channel] : mChannels) ReleaseEffectChain(channel.get());
  mChannels.clear();
  for (auto& effect : mEffects) effect.reset();
}

RenderChannel* WinVideoDirect3D9::Find(const char* id) {
  if (!id) return nullptr;
  const auto found = mChannels.find(id);
  return found == mChannels.end() ? nullptr : found->second.get();
}

bool WinVideoDirect3D9::Has(const char* id) {
  return Find(id) != nullptr;
}

bool WinVideoDirect3D9::InUse() {
  return !mChannels.empty() || mStarted;
}

void WinVideoDirect3D9::PlaceOnLayer(RenderChannel* channel, int layer) {
  const auto held = mLayers.find(layer);
  if (held != mLayers.end() && held->second != channel) {
    held->second->layer = render::kNoLayer;
    LogWarning("%s override by %s", held->second->id, channel->id);
  }
  mLayers[layer] = channel;
  channel->layer = layer;
}

void WinVideoDirect3D9::EraseLayerOf(RenderChannel* channel) {
  // A displaced channel's old layer belongs to another channel now.
  const auto held = mLayers.find(channel->layer);
  if (held != mLayers.end() && held->second == channel) mLayers.erase(held);
}

int WinVideoDirect3D9::Add(const char* id, int layer, int fitMode) {
  if (!IsUsableId(id)) {
    LogError("invalid id");
    return -1;
  }
  if (RenderChannel* channel = Find(id)) {
    CritSectionGuard guard(mLock);
    channel->fitMode = fitMode;
    // The next frame and the next draw count as first again; the frame sizes stay with the
    // pusher that may be writing one.
    channel->drawnWidth = channel->drawnHeight = 0;
    channel->startDue = true;
    channel->announceReceived = true;
    if (layer != channel->layer) {
      EraseLayerOf(channel);
      PlaceOnLayer(channel, layer);
    }
    return 0;
  }
  auto owned = std::make_unique<RenderChannel>(this, mWindowKey, id, layer, fitMode);
  RenderChannel* channel = owned.get();
  {
    CritSectionGuard guard(mLock);
    mChannels.emplace(id, std::move(owned));
    PlaceOnLayer(channel, layer);
  }
  const int result = AddCallback(CallbackKind::kVideoRender, channel, FrameCallback());
  if (result != 0) {
    // A channel that no frame can reach is not kept.
    CritSectionGuard guard(mLock);
    EraseLayerOf(channel);
    mChannels.erase(id);
  }
  return result;
}

int WinVideoDirect3D9::Replace(const char* oldId, const char* newId) {
  RenderChannel* channel = Find(oldId);
  if (!channel || !IsUsableId(newId)) return -1;
  if (std::strcmp(oldId, newId) == 0) return 0;
  // Two channels under one id could not both be reached.
  if (Find(newId)) return -1;
  // Out of the list while the id changes, so that no pusher compares against half a text.
  RemoveCallback(CallbackKind::kVideoRender, channel);
  {
    CritSectionGuard guard(mLock);
    auto node = mChannels.extract(oldId);
    node.key() = newId;
    std::memset(channel->id, 0, sizeof channel->id);
    std::strncpy(channel->id, newId, render::kIdCapacity - 1);
    mChannels.insert(std::move(node));
  }
  channel->lastMirrorFlag = -1;
  if (AddCallback(CallbackKind::kVideoRender, channel, FrameCallback()) != 0) {
    LogError("VideoRenderReplace: %s can't receive frames", newId);
    return -1;
  }
  // A first frame whose hand-over came while the channel was out of the list would wait for
  // good; its event 26 was the old id's, and the new id's first draw may follow it.
  channel->PublishAnnounced();
  return 0;
}

void WinVideoDirect3D9::DeleteChannel(ChannelPtr channel) {
  channel->ReleaseTextures(true);
  ReleaseEffectChain(channel.get());
}

int WinVideoDirect3D9::Remove(const char* id) {
  RenderChannel* channel = Find(id);
  if (!channel) return -1;
  RemoveCallback(CallbackKind::kVideoRender, channel);
  {
    render::SharedDeviceScope deviceScope(mSurface);
    CritSectionGuard guard(mLock);
    EraseLayerOf(channel);
    UnbindDeviceResources();
    DeleteChannel(std::move(mChannels.extract(id).mapped()));
  }
  WakeRenderer();
  return 0;
}

int WinVideoDirect3D9::RemoveAll() {
  std::map<std::string, ChannelPtr> taken;
  {
    CritSectionGuard guard(mLock);
    mLayers.clear();
    taken.swap(mChannels);
  }
  for (auto& [id, channel] : taken) RemoveCallback(CallbackKind::kVideoRender, channel.get());
  render::SharedDeviceScope deviceScope(mSurface);
  CritSectionGuard guard(mLock);
  UnbindDeviceResources();
  for (auto& [id, channel] : taken) DeleteChannel(std::move(channel));
  return 0;
}

// The channel operations below may come from several threads at once (listeners of the render
// events), beside the adds and removes that the registry orders: channels are looked up under
// mLock.
int WinVideoDirect3D9::Move(const char* id, float left, float top, float right, float bottom) {
  {
    CritSectionGuard guard(mLock);
    RenderChannel* channel = Find(id);
    if (!channel) return -1;
    channel->placement = render::PlacementFromBox(left, top, right, bottom);
  }
  WakeRenderer();
  return 0;
}

int WinVideoDirect3D9::Mirror(const char* id, int mode) {
  {
    CritSectionGuard guard(mLock);
    RenderChannel* channel = Find(id);
    if (!channel) return -1;
    if (mode == channel->mirrorMode) return 0;
    channel->mirrorMode = mode;
    // The next frame works the applied mirror out again.
    channel->lastMirrorFlag = -1;
  }
  WakeRenderer();
  return 0;
}

int WinVideoDirect3D9::Rotate(int angle) {
  mWindowRotation = render::NormalizeRotation(angle);
  return 0;
}

int WinVideoDirect3D9::Effect(const char* id, int type, const char* json) {
  if (mShaderMode != 1) return -1;
  CritSectionGuard guard(mLock);
  if (RenderChannel* channel = Find(id)) SetChannelEffect(channel, type, json);
  return 0;
}

int WinVideoDirect3D9::Match(const char* id, int mode, const char* json) {
  if (mShaderMode != 1) return -1;
  CritSectionGuard guard(mLock);
  RenderChannel* channel = Find(id);
  if (!channel) {
    LogError("not exist");
    return -1;
  }
  if (!channel->match) channel->match = std::make_unique<render::MatchAction>();
  *channel->match = {};
  channel->match->due = static_cast<unsigned>(channel->drawnTimestamp) + kMatchDueDelay;
  channel->matchMode = render::kMatchOff;
  if (!json) return -1;
  const render::MatchResult result = render::ParseMatchAction(json, channel->match.get());
  if (result != render::MatchResult::kOk) {
    LogError("%s", render::MatchErrorText(result));
    return -1;
  }
  if (mode == render::kMatchArmed || mode == render::kMatchOff) {
    channel->matchMode = mode;
    return 0;
  }
  return -1;
}

int WinVideoDirect3D9::GetLocation(const char* id, float* location) {
  if (mShaderMode != 1 || !location) return -1;
  CritSectionGuard guard(mLock);
  const RenderChannel* channel = Find(id);
  if (!channel) return -1;
  return render::MapLocation(channel->drawnAngle, channel->geometry.fitScaleX,
                             channel->geometry.fitScaleY, location)
             ? 0
             : -1;
}

}  // namespace kro
