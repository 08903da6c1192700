// Effect chains of the shader mode: choosing a channel's effects, loading and applying them, and
// falling back to the plain YUV effect when a chosen one cannot run.
#include "base/log.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using render::EffectChain;
using render::EffectFx;
using render::RenderChannel;

constexpr int kPlainEffectType = 0;
constexpr int kNoEffectType = -1;

}  // namespace

bool WinVideoDirect3D9::SetChannelEffect(RenderChannel* channel, int type, const char* json) {
  const bool newChain = !channel->chain;
  if (newChain) {
    channel->chain = std::make_unique<EffectChain>();
    channel->effectType = kNoEffectType;
  }
  EffectChain* chain = channel->chain.get();
  if (type != channel->effectType) {
    chain->paramCount = 0;
    const int* ids = nullptr;
    int count = 0;
    if (!render::EffectIdsOfType(type, &ids, &count)) {
      channel->effectType = kNoEffectType;
      return false;
    }
    try {
      BuildEffectChain(chain, ids, count);
    } catch (...) {
      // A chain that never held an effect goes again, so that the next upload sets the channel
      // up afresh instead of leaving it blank.
      if (newChain) channel->chain.reset();
      throw;
    }
    channel->effectType = type;
  }
  if (!json) return true;
  const render::OptionResult result =
      render::ParseEffectParams(json, chain->params, &chain->paramCount);
  if (result != render::OptionResult::kOk) {
    LogError("%s", render::OptionErrorText(result));
    channel->effectType = kNoEffectType;
    return false;
  }
  return true;
}

void WinVideoDirect3D9::BuildEffectChain(EffectChain* chain, const int* ids, int count) {
  EffectFx* next[render::kEffectChainCapacity] = {};
  int length = 0;
  for (int i = 0; i < count && length < render::kEffectChainCapacity - 1; ++i) {
    const int id = ids[i];
    if (id < 0 || id >= render::kEffectCacheSize) continue;
    if (!mEffects[id]) mEffects[id] = render::CreateEffect(id);
    if (!mEffects[id]) continue;
    mEffects[id]->Use();
    next[length++] = mEffects[id].get();
  }
  // Uses are taken before the old ones go, so an effect in both chains keeps its shaders.
  for (EffectFx*& effect : chain->effects) {
    if (effect && effect->UseCount() > 0 && effect->Unuse()) effect->ReleaseShaders();
    effect = nullptr;
  }
  for (int i = 0; i < length; ++i) chain->effects[i] = next[i];
}

void WinVideoDirect3D9::ReleaseEffectChain(RenderChannel* channel) {
  if (!channel->chain) return;
  BuildEffectChain(channel->chain.get(), nullptr, 0);
  channel->chain.reset();
}

void WinVideoDirect3D9::PrepareEffects(RenderChannel* channel) {
  if (!channel->chain) SetChannelEffect(channel, kPlainEffectType, nullptr);
  for (int i = 0; i < render::kEffectChainCapacity; ++i) {
    EffectFx* effect = channel->chain->effects[i];
    if (!effect) return;
    if (channel->effectType == kNoEffectType || effect->HasShaders()) continue;
    effect->SetDevice(mDevice.Get());
    if (effect->Load(channel)) continue;
    if (channel->effectType == kPlainEffectType) {
      LogError("none effect fatel error, can't restore");
      channel->effectType = kNoEffectType;
      return;
    }
    SetChannelEffect(channel, kPlainEffectType, nullptr);
  }
}

void WinVideoDirect3D9::DrawEffectChain(RenderChannel* channel, const float transform[16]) {
  for (;;) {
    if (channel->effectType < 0 || !channel->chain) return;
    EffectFx* first = channel->chain->effects[0];
    // An effect that the fallback just chose may never have been loaded on this device.
    if (first && !first->HasShaders()) first->SetDevice(mDevice.Get());
    if (first && first->PassCount() >= 1 && first->Apply(0, transform, channel)) break;
    if (channel->effectType == kPlainEffectType) {
      LogError("none effect fatel error, can't restore");
      channel->effectType = kNoEffectType;
      return;
    }
    SetChannelEffect(channel, kPlainEffectType, nullptr);
  }
  mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

}  // namespace kro
