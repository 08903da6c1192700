// One stream of one renderer: it takes the frames of its id from the render callback list on
// whatever thread pushes them, keeps the newest, and is drawn by its renderer.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <memory>

#include "base/com_ptr.h"
#include "kro/kro.h"
#include "video_render/channel_layout.h"
#include "video_render/effect_settings.h"
#include "video_render/frame_buffer.h"

namespace kro {

class WinVideoDirect3D9;

namespace render {

struct EffectChain;

// Hand-over of the frame buffer between one pusher and the drawer, without a lock.
enum FrameState : int {
  kFrameFree = 0,       // nobody owns the frame fields; a pusher may claim them
  kFrameWriting = 1,    // a pusher won the claim and copies
  kFrameReady = 2,      // a frame waits; the drawer owns the fields until it stores kFrameFree
  kFrameAnnounced = 3,  // a first frame waits until its pusher has raised its event 26
};

inline constexpr int kIdCapacity = 512;
inline constexpr int kTextureCount = 3;
inline constexpr int kNoLayer = -1;
inline constexpr int kDefaultMirrorMode = 7;

struct RenderChannel {
  RenderChannel(WinVideoDirect3D9* owner, void* windowKey, const char* id, int layer, int fitMode);
  RenderChannel(const RenderChannel&) = delete;
  RenderChannel& operator=(const RenderChannel&) = delete;
  ~RenderChannel();

  WinVideoDirect3D9* const owner;
  void* const windowKey;
  // Written only while the channel is out of the callback list, so pushers read it freely.
  char id[kIdCapacity] = {};

  // Host thread, under the renderer's lock.
  int layer;
  int fitMode;
  Placement placement;

  // Mirror settings: the host writes them, pushers read them.
  std::atomic<int> mirrorMode{kDefaultMirrorMode};
  std::atomic<int> lastMirrorFlag{-1};
  std::atomic<int> mirrorApplied{0};
  // Set when the next frame is to raise the received event (first frame, or the id added again).
  std::atomic<bool> announceReceived{true};

  std::atomic<int> frameState{kFrameFree};
  // Owned by whoever holds the frame state (see FrameState).
  int sourceType = -1;
  int timestamp = 0;
  int frameAngle = 0;
  int width = 0;
  int height = 0;
  FrameBuffer frame;

  // The drawer's, under the renderer's lock: the frame fields as of the last upload, which
  // the textures show while pushers write the next frame.
  int drawnWidth = 0;
  int drawnHeight = 0;
  int drawnAngle = 0;
  int drawnSourceType = -1;
  int drawnTimestamp = 0;
  // The next draw raises the first-draw event (27), once the channel's 26 has gone out.
  bool startDue = true;
  int textureWidth = 0;
  int textureHeight = 0;
  ComPtr<IDirect3DTexture9> textures[kTextureCount];
  FrameBuffer drawCopy;
  FrameBuffer evenCopy;        // an odd frame without its last column and row, for the converter
  QuadGeometry geometry = {};  // the last draw's result, read by effects and GetLocation

  // Effects (shader mode only), under the renderer's lock.
  int effectType = 0;
  std::unique_ptr<EffectChain> chain;
  // Match: written by the host, read by the drawer under the lock.
  std::atomic<int> matchMode{0};
  std::unique_ptr<MatchAction> match;

  bool HoldsFrame() const { return width > 0 && height > 0 && frame.Data(); }
  // Releases the textures; the next frame makes them again.
  void ReleaseTextures(bool reportLeftCounts);
  // Gives the drawer the last frame again, unless a pusher is writing (it then sets ready).
  void RequeueFrame();
  // Hands a first frame that waited for its event 26 to the drawer; nothing when none waits.
  void PublishAnnounced();
};

// The render callback of every channel: 1 when the frame was meant for it, 0 otherwise.
int KRO_CALL OnChannelFrame(void* user, const char* id, int sourceType, int angle, int mirror,
                            int* width, int* height, uint8_t* data, int timestamp);

}  // namespace render
}  // namespace kro
