// The Direct3D 9 renderer of one window key. In window mode it draws into the host's window on a
// render thread of its own; in surface mode into an off-screen render target of the process's
// shared device, on the host thread that asks for a picture.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "base/unique_handle.h"
#include "core/video_render.h"
#include "video_render/effect_fx.h"
#include "video_render/render_channel.h"

namespace kro {

namespace render {
inline constexpr char kDrawFailedText[] = "video: D3D Draw failed";
inline constexpr char kNoWindowText[] = "video: D3D Window Invalid";
}  // namespace render

class WinVideoDirect3D9 final : public VideoRender {
 public:
  WinVideoDirect3D9(void* windowKey, bool surface);
  ~WinVideoDirect3D9() override;

  int Start(int mode) override;
  int Stop() override;
  bool Has(const char* id) override;
  int Add(const char* id, int layer, int fitMode) override;
  int Replace(const char* oldId, const char* newId) override;
  int Remove(const char* id) override;
  int RemoveAll() override;
  int Move(const char* id, float left, float top, float right, float bottom) override;
  int Mirror(const char* id, int mode) override;
  int Rotate(int angle) override;
  int Effect(const char* id, int type, const char* json) override;
  int Match(const char* id, int mode, const char* json) override;
  int GetLocation(const char* id, float* location) override;
  bool InUse() override;

  // One complete draw: uploads new frames and draws every channel in layer order. E_FAIL when
  // there is nothing new to show or nothing to draw with.
  HRESULT DrawScene();
  // DrawScene for callers that nothing may escape: a draw that cannot finish (in practice,
  // memory ran out) answers E_FAIL and is reported with the video error event.
  HRESULT GuardedDrawScene() noexcept;
  // Surface mode: the render target of width x height (0 x 0 follows the lowest layer's
  // stream), rebuilt when the size changes; writes the size it has. Null when not started, when
  // the device is lost, and for a window renderer, whose device is its render thread's.
  IDirect3DSurface9* QuerySurface(unsigned* width, int* height);
  // Asks the render thread for a draw; frames of a surface renderer wake nothing.
  void WakeRenderer();

  // What tests and the surface query read back.
  bool IsSurface() const { return mSurface; }
  bool IsStarted() const { return mStarted.load(); }
  int ShaderMode() const { return mShaderMode; }
  int WindowRotation() const { return mWindowRotation.load(); }
  IDirect3DDevice9* Device() const { return mDevice.Get(); }
  IDirect3DSurface9* RenderTarget() const { return mRenderTarget.Get(); }

  // Surface mode: frees what a reset of the shared device needs freed.
  void ReleaseRenderTargets();

  // True where a render thread must not be waited for: on any render thread (its own would never
  // end its pass, and two render threads stopping each other's renderers would wait for each
  // other), on another device thread, and inside a callback list's walk (a render thread's
  // listeners may push into any entry point, and so wait for the walked list).
  static bool MustNotWaitForRenderThread();
  // For a renderer that nobody can reach any more: leaves it to its render thread, which deletes
  // it once the pass under way ends. False when it has no thread still running; the caller
  // deletes it then.
  bool HandOverToRenderThread();

 private:
  using ChannelPtr = std::unique_ptr<render::RenderChannel>;

  // Device life (renderer_device.cpp).
  IDirect3DSurface9* InitDevice();
  int InitializeD3D(HWND window, D3DPRESENT_PARAMETERS* pp);
  int JoinSharedDevice(D3DPRESENT_PARAMETERS* pp);
  int CreateDevice(HWND window, D3DPRESENT_PARAMETERS* pp);
  int AcquireRenderTarget(const D3DPRESENT_PARAMETERS& pp);
  DWORD VertexProcessingFlag();
  void SetFixedStates();
  HRESULT CheckDeviceState();
  HRESULT Reset();
  void TermDevice();
  void ReleaseDeviceObjects();
  void UnbindDeviceResources();
  bool Lockable() const;

  // The render thread (render_thread.cpp).
  static DWORD WINAPI RenderThread(void* self);
  // Draws until stopped, then lets the device go; answers whether the thread is to delete the
  // renderer, after which nothing else of it may be touched.
  bool RunRenderLoop();
  void ApplyShaderMode(int shaderMode);
  // At deletion: joins the stopped thread, or on a render thread (where it has ended, or is the
  // caller) keeps it for video termination to join.
  void LetRenderThreadGo();
  void RenderWhenDue(bool resetOnResize);

  // Drawing (renderer_draw.cpp).
  HRESULT CreateVertexBuffer();
  void UploadChannel(render::RenderChannel* channel);
  bool UploadI420Textures(render::RenderChannel* channel, bool upload, bool recreate);
  bool UploadArgbTexture(render::RenderChannel* channel, bool upload, bool recreate);
  // The channel's frame as whole 4:2:0 (even sizes), copied into its even copy when odd.
  const uint8_t* EvenI420(render::RenderChannel* channel, int width, int height);
  bool CreateChannelTexture(render::RenderChannel* channel, int index, int width, int height,
                            D3DFORMAT format);
  void DrawChannel(render::RenderChannel* channel, const render::RotationTerms& rotation);
  void DrawPlainQuad(render::RenderChannel* channel, const float transform[16]);
  void RunDueMatch(render::RenderChannel* channel);

  // Effects (renderer_effects.cpp), all under mLock.
  bool SetChannelEffect(render::RenderChannel* channel, int type, const char* json);
  void BuildEffectChain(render::EffectChain* chain, const int* ids, int count);
  void DrawEffectChain(render::RenderChannel* channel, const float transform[16]);
  void PrepareEffects(render::RenderChannel* channel);
  void ReleaseEffectChain(render::RenderChannel* channel);

  // Channels (renderer_channels.cpp).
  render::RenderChannel* Find(const char* id);
  void PlaceOnLayer(render::RenderChannel* channel, int layer);
  void EraseLayerOf(render::RenderChannel* channel);
  void DeleteChannel(ChannelPtr channel);

  // The device every draw uses; null while there is none.
  ComPtr<IDirect3DDevice9> mDevice;
  ComPtr<IDirect3DDevice9Ex> mDeviceEx;  // only when this renderer made its device through 9Ex
  std::unique_ptr<render::EffectFx> mEffects[render::kEffectCacheSize];
  const HWND mDeviceWindow;  // the window key in window mode, null in surface mode
  void* const mWindowKey;
  // 1 draws through the effect shaders. Set by a start, or by the render thread for a start that
  // came while it was still running (kNoModeChange otherwise); read by the drawer.
  std::atomic<int> mShaderMode{0};
  static constexpr int kNoModeChange = -1;
  std::atomic<int> mPendingShaderMode{kNoModeChange};
  const bool mSurface;
  int mTargetWidth = 0;
  int mTargetHeight = 0;
  RECT mWindowRect = {};
  RECT mLastRect = {};
  bool mNoWindowReported = false;  // render thread only
  ComPtr<IDirect3D9> mD3d;
  ComPtr<IDirect3D9Ex> mD3dEx;
  D3DPRESENT_PARAMETERS mPresent = {};
  ComPtr<IDirect3DVertexBuffer9> mVertexBuffer;
  ComPtr<IDirect3DSurface9> mRenderTarget;

  // Guards both maps, the channels' drawer fields, the effect cache and the device objects
  // that draws use. Recursive: a match action sets an effect from inside a draw.
  CriticalSection mLock;
  std::map<std::string, ChannelPtr> mChannels;    // owns the channels
  std::map<int, render::RenderChannel*> mLayers;  // drawing order, one channel a layer
  std::atomic<int> mWindowRotation{0};
  std::atomic<int> mDirty{0};  // wakes and device changes since the last draw
  std::atomic<bool> mStarted{false};
  UniqueKernelHandle mWakeEvent;

  // Guards the started flag's changes and the render thread's fields below; held only briefly,
  // never while waiting for a thread. Taken before the shared device's lock and mLock.
  CriticalSection mThreadLock;
  UniqueKernelHandle mRenderThread;
  // The thread has not yet made its last check of the started flag: a start keeps it drawing.
  bool mThreadRunning = false;
  bool mThreadDeletes = false;  // handed over: the thread deletes the renderer when it ends
  // Set by a start that kept a stopping thread drawing, so that a stop waiting for it returns.
  UniqueKernelHandle mRestarted;
};

}  // namespace kro
