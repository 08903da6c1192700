// The scene draw with its texture uploads and render events.
#include <cstring>

#include "base/log.h"
#include "base/no_throw.h"
#include "core/events.h"
#include "kro/kro.h"
#include "video_render/direct3d_entry.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using render::RenderChannel;

// Untransformed positions plus one set of texture coordinates. The vertex buffer is created with
// this format and SetFVF names it again for the draw, so both must keep matching the layout of
// render::QuadVertex.
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr int kArgbType = 5;
constexpr D3DCOLOR kOpaqueBlack = 0xff000000;

// Ends the scene on every way out of the enclosing block, exceptions included. It holds a plain
// pointer, so the device must outlive it, and it may only be built after BeginScene has succeeded.
struct SceneEnd {
  IDirect3DDevice9* device;
  ~SceneEnd() { device->EndScene(); }
};

int Code(HRESULT hr) {
  return static_cast<int>(hr);
}

// Discarding is for dynamic resources only; the managed ones of the plain path are just locked.
DWORD DiscardFlag() {
  return render::HasDirect3D9Ex() ? D3DLOCK_DISCARD : 0;
}

// The source rows are packed tightly, while the locked destination may pad its rows. With rowBytes
// 640 and pitch 1024, row 2 is read at byte 1280 and written at byte 2048. Equal sizes leave no
// gaps, so one copy does.
void CopyRows(uint8_t* dst, int pitch, const uint8_t* src, int rowBytes, int rows) {
  if (pitch == rowBytes) {
    std::memcpy(dst, src, static_cast<size_t>(rowBytes) * rows);
    return;
  }
  for (int row = 0; row < rows; ++row) {
    std::memcpy(dst + static_cast<size_t>(row) * pitch, src + static_cast<size_t>(row) * rowBytes,
                rowBytes);
  }
}

}  // namespace

// Two kinds of failure come out here. A draw that returns normally passes its own HRESULT on
// without a report, even E_FAIL for having nothing new; only a draw cut short by an exception
// leaves finished false and is reported.
HRESULT WinVideoDirect3D9::GuardedDrawScene() noexcept {
  HRESULT hr = E_FAIL;
  const bool finished = NoThrow(false, [&] {
    hr = DrawScene();
    return true;
  });
  if (finished) return hr;
  ReportVideoError(render::kDrawFailedText);
  return E_FAIL;
}

// A 9Ex device does not support the managed pool, so there the buffer is dynamic in the default
// pool. Otherwise it is managed and Direct3D restores it after a reset. DiscardFlag makes the same
// choice, and the two must agree.
HRESULT WinVideoDirect3D9::CreateVertexBuffer() {
  const bool dynamic = render::HasDirect3D9Ex();
  const HRESULT hr = mDevice->CreateVertexBuffer(
      render::kQuadBytes, dynamic ? D3DUSAGE_DYNAMIC : 0, kQuadFvf,
      dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, mVertexBuffer.Put(), nullptr);
  // A success code without a buffer is turned into E_FAIL, so that DrawScene, which tests only the
  // HRESULT, never goes on with a null buffer.
  if (FAILED(hr) || !mVertexBuffer) {
    ReportVideoError("video: D3D Create VertexBuffer=0x%x", Code(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

// Works in two passes, each taking mLock anew: the first uploads waiting frames, the second draws
// the textures. Channels may come or go between them, so the second walks mLayers afresh and keeps
// nothing from the first.
HRESULT WinVideoDirect3D9::DrawScene() {
  // The events of the draw go out once it has let go of its locks, so that their listeners may
  // make render calls.
  EventHold hold;
  // Taken before the target is looked at: a reset by another holder of the shared device
  // releases it, and this draw must then fail rather than draw into whatever target is bound.
  render::SharedDeviceScope deviceScope(mSurface);
  if (!mStarted || !mDevice || (mSurface && !mRenderTarget)) return E_FAIL;
  if (!mVertexBuffer) {
    const HRESULT hr = CreateVertexBuffer();
    if (FAILED(hr)) return hr;
  }
  // Takes the pending wakes and clears them in one step, so a wake that arrives later counts for
  // the next draw. The sum only matters as zero or not: with no wakes and one ready frame it is 1,
  // and the scene is drawn.
  int count = mDirty.exchange(0);
  {
    CritSectionGuard guard(mLock);
    for (auto& [layer, channel] : mLayers) {
      if (channel->frameState.load(std::memory_order_acquire) == render::kFrameReady) {
        ++count;
        UploadChannel(channel);
      } else if (channel->textureWidth > 0 && mShaderMode == 1) {
        // No new frame here, so both flags are false and the call only reaches PrepareEffects.
        // That loads an effect chosen since the last frame, or one whose shaders were released,
        // before the second pass draws with it.
        UploadI420Textures(channel, false, false);
      }
    }
  }
  if (count == 0) return E_FAIL;

  {
    // Held across the whole scene, so that a channel's removal never unbinds mid-draw.
    CritSectionGuard guard(mLock);
    HRESULT hr = S_OK;
    if (mRenderTarget && FAILED(hr = mDevice->SetRenderTarget(0, mRenderTarget.Get()))) return hr;
    if (FAILED(hr = mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kOpaqueBlack, 1.0f, 0))) return hr;
    // A failure up to here returns before SceneEnd exists, so EndScene is never called for a scene
    // that did not begin.
    if (FAILED(hr = mDevice->BeginScene())) return hr;
    // However the channels' draws end, the scene does, or no later one could begin.
    const SceneEnd sceneEnd{mDevice.Get()};
    const render::RotationTerms rotation = render::WindowRotationTerms(mWindowRotation.load());
    mDevice->SetStreamSource(0, mVertexBuffer.Get(), 0, sizeof(render::QuadVertex));
    mDevice->SetFVF(kQuadFvf);
    // The map is ordered by layer number, so lower layers are drawn first and higher ones cover
    // them.
    for (auto& [layer, channel] : mLayers) {
      if (channel->textures[0]) DrawChannel(channel, rotation);
    }
  }
  // The block above has closed, so the scene has ended, as Present requires, and mLock is free
  // while Present may block. A lost device shows up in this result.
  return mDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

// Expects mLock to be held and the frame to be ready. The match runs first, so an effect reset
// already applies to this frame. The drawn fields then keep what the textures hold, so later
// redraws do not depend on the fields of the next incoming frame.
void WinVideoDirect3D9::UploadChannel(RenderChannel* channel) {
  RunDueMatch(channel);
  if (channel->startDue) {
    // A frame that came before the id was added again is shown without it: the next frame is the
    // first again, and its 27 follows its 26.
    if (!channel->announceReceived.load()) {
      ReportRenderStarted(channel->id, mWindowKey, channel->width, channel->height);
      channel->startDue = false;
    }
  } else if (channel->drawnWidth != channel->width || channel->drawnHeight != channel->height) {
    // The comparison needs the previous frame's size, so it comes before the drawn fields are
    // overwritten. A start event carries the size itself and is not joined by a resize event.
    ReportRenderResized(channel->id, mWindowKey, channel->width, channel->height);
  }
  channel->drawnWidth = channel->width;
  channel->drawnHeight = channel->height;
  channel->drawnAngle = channel->frameAngle;
  channel->drawnSourceType = channel->sourceType;
  channel->drawnTimestamp = channel->timestamp;
  // Rounding up spares many re-creations: going from 640x360 to 720x400 keeps a 1024x512 texture,
  // and only the drawn size changes.
  const int textureWidth = render::NextPowerOfTwo(channel->width);
  const int textureHeight = render::NextPowerOfTwo(channel->height);
  const bool recreate =
      textureWidth != channel->textureWidth || textureHeight != channel->textureHeight;
  // Stored before the upload, because the upload methods take the texture size from the channel.
  channel->textureWidth = textureWidth;
  channel->textureHeight = textureHeight;
  if (mShaderMode == 1) {
    UploadI420Textures(channel, true, recreate);
  } else {
    UploadArgbTexture(channel, true, recreate);
  }
  // Must stay last: it gives the frame buffer back, and the release order keeps the reads above
  // from moving past it. It also runs when the upload failed, so that frame is dropped and not
  // tried again.
  channel->frameState.store(render::kFrameFree, std::memory_order_release);
}

bool WinVideoDirect3D9::CreateChannelTexture(RenderChannel* channel, int index, int width,
                                             int height, D3DFORMAT format) {
  const bool dynamic = render::HasDirect3D9Ex();
  channel->textures[index].Reset();
  const HRESULT hr = mDevice->CreateTexture(width, height, 1, dynamic ? D3DUSAGE_DYNAMIC : 0,
                                            format, dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                            channel->textures[index].Put(), nullptr);
  if (SUCCEEDED(hr) && channel->textures[index]) return true;
  ReportVideoError("video: D3D Create Texture=0x%x", Code(hr));
  // The channel's next frame makes the textures again; it never uploads into one it lacks.
  channel->ReleaseTextures(false);
  return false;
}

// The flags switch the first two steps separately, while preparing the effects follows whenever
// neither step failed.
bool WinVideoDirect3D9::UploadI420Textures(RenderChannel* channel, bool upload, bool recreate) {
  const int textureWidth = channel->textureWidth;
  const int textureHeight = channel->textureHeight;
  if (recreate && textureWidth > 0 && textureHeight > 0) {
    // Index 0 is the luma plane at full size, and the two chroma planes are half as wide and high:
    // 1024x512 gives 512x256. L8 stores one byte a pixel, matching the planes.
    for (int i = 0; i < render::kTextureCount; ++i) {
      const int w = i == 0 ? textureWidth : textureWidth / 2;
      const int h = i == 0 ? textureHeight : textureHeight / 2;
      if (!CreateChannelTexture(channel, i, w, h, D3DFMT_L8)) return false;
    }
  }
  if (upload && channel->drawnWidth > 0 && channel->drawnHeight > 0) {
    const render::I420Size size{channel->drawnWidth, channel->drawnHeight};
    const uint8_t* frame = channel->frame.Data();
    // The planes lie one after another in the frame. At 640x480, luma takes 307200 bytes, U starts
    // there with 320x240 bytes, and V starts at 384000.
    const struct {
      size_t offset;
      int rowBytes;
      int rows;
    } planes[render::kTextureCount] = {
        {0, size.width, size.height},
        {size.UOffset(), size.ChromaWidth(), size.ChromaHeight()},
        {size.VOffset(), size.ChromaWidth(), size.ChromaHeight()},
    };
    for (int i = 0; i < render::kTextureCount; ++i) {
      IDirect3DTexture9* texture = channel->textures[i].Get();
      if (!texture) return false;
      D3DLOCKED_RECT locked = {};
      const HRESULT hr = texture->LockRect(0, &locked, nullptr, DiscardFlag());
      if (FAILED(hr) || !locked.pBits) {
        ReportVideoError("video: D3D Lock Texture=0x%x", Code(hr));
        return false;
      }
      CopyRows(static_cast<uint8_t*>(locked.pBits), locked.Pitch, frame + planes[i].offset,
               planes[i].rowBytes, planes[i].rows);
      if (FAILED(texture->UnlockRect(0))) {
        LogError("Failed to unlock a texture in D3D9 Channel.");
        return false;
      }
    }
  }
  // On a channel's first frame there is no effect chain yet, and this call gives it the plain one.
  PrepareEffects(channel);
  return true;
}

// The path without shaders: the processor converts the frame into drawCopy, and the result is
// copied into a single texture.
bool WinVideoDirect3D9::UploadArgbTexture(RenderChannel* channel, bool upload, bool recreate) {
  // Always 32 bits a pixel, whatever the display's format: that is what the converter writes.
  if (recreate && channel->textureWidth > 0 && channel->textureHeight > 0 &&
      !CreateChannelTexture(channel, 0, channel->textureWidth, channel->textureHeight,
                            D3DFMT_A8R8G8B8)) {
    return false;
  }
  const int width = channel->drawnWidth;
  const int height = channel->drawnHeight;
  IDirect3DTexture9* texture = channel->textures[0].Get();
  if (!upload || width <= 0 || height <= 0 || !texture) return false;
  // The converter takes whole 4:2:0 frames only: an odd frame goes without its last column and
  // row, which the texture then repeats.
  const int evenWidth = width & ~1;
  const int evenHeight = height & ~1;
  const uint8_t* source = EvenI420(channel, width, height);
  const int rowBytes = evenWidth * 4;
  if (!source || !channel->drawCopy.Reserve(static_cast<size_t>(rowBytes) * evenHeight) ||
      Kro_ConvertFromI420(channel->drawCopy.Data(), kArgbType, source, evenWidth, evenHeight) < 0) {
    LogError("convert failed");
    return false;
  }
  D3DLOCKED_RECT locked = {};
  // Locked only after the conversion, so a failed conversion has no lock to undo.
  const HRESULT hr = texture->LockRect(0, &locked, nullptr, DiscardFlag());
  if (FAILED(hr) || !locked.pBits) {
    ReportVideoError("video: D3D Lock Texture=0x%x", Code(hr));
    return false;
  }
  auto* pixels = static_cast<uint8_t*>(locked.pBits);
  if (evenWidth == width && evenHeight == height) {
    CopyRows(pixels, locked.Pitch, channel->drawCopy.Data(), rowBytes, height);
  } else {
    // Fills the full odd size. For 641x361, rowBytes is 2560: row 360 repeats row 359, and pixel
    // 640 copies bytes 2556 to 2559 of its row.
    for (int row = 0; row < height; ++row) {
      const uint8_t* from = channel->drawCopy.Data() +
                            static_cast<size_t>(row < evenHeight ? row : evenHeight - 1) * rowBytes;
      uint8_t* to = pixels + static_cast<size_t>(row) * locked.Pitch;
      std::memcpy(to, from, rowBytes);
      if (width != evenWidth) std::memcpy(to + rowBytes, from + rowBytes - 4, 4);
    }
  }
  if (FAILED(texture->UnlockRect(0))) {
    LogError("Failed to unlock a texture in D3D9 Channel.");
    return false;
  }
  return true;
}

// The result is borrowed from the channel, either its frame or its evenCopy, and is not for the
// caller to free. It is null when a side is below 2 or the copy finds no memory.
const uint8_t* WinVideoDirect3D9::EvenI420(RenderChannel* channel, int width, int height) {
  const render::I420Size odd{width, height};
  const render::I420Size even{width & ~1, height & ~1};
  if (even.width == 0 || even.height == 0) return nullptr;
  const uint8_t* frame = channel->frame.Data();
  if (even.width == width && even.height == height) return frame;
  if (!channel->evenCopy.Reserve(even.RoomBytes())) return nullptr;
  uint8_t* copy = channel->evenCopy.Data();
  for (int row = 0; row < even.height; ++row) {
    // Source rows advance by the odd width and copied rows by the even one, which drops the last
    // byte of an odd row.
    std::memcpy(copy + static_cast<size_t>(row) * even.width,
                frame + static_cast<size_t>(row) * width, even.width);
  }
  // The chroma planes of the odd frame are already those of its even part.
  const size_t chromaBytes = 2 * static_cast<size_t>(odd.ChromaWidth()) * odd.ChromaHeight();
  // U and V are adjacent, so one copy moves both: 2 x 320 x 180 = 115200 bytes for a 641x361
  // frame.
  std::memcpy(copy + even.UOffset(), frame + odd.UOffset(), chromaBytes);
  return copy;
}

void WinVideoDirect3D9::DrawChannel(RenderChannel* channel, const render::RotationTerms& rotation) {
  render::QuadInput in;
  in.placement = channel->placement;
  in.rotation = rotation;
  in.fitMode = channel->fitMode;
  in.frameAngle = channel->drawnAngle;
  in.mirrorApplied = channel->mirrorApplied.load();
  in.width = channel->drawnWidth;
  in.height = channel->drawnHeight;
  in.textureWidth = channel->textureWidth;
  in.textureHeight = channel->textureHeight;
  in.targetWidth = mTargetWidth;
  in.targetHeight = mTargetHeight;
  if (!render::ComputeQuad(in, &channel->geometry)) return;

  void* vertices = nullptr;
  // The channels take turns with this one buffer. On a dynamic buffer, discarding hands out fresh
  // memory, so the quad of the previous channel stays intact for its pending draw.
  const HRESULT hr = mVertexBuffer->Lock(0, render::kQuadBytes, &vertices, DiscardFlag());
  if (FAILED(hr) || !vertices) {
    ReportVideoError("video: D3D Lock VertexBuffer=0x%x", Code(hr));
    return;
  }
  std::memcpy(vertices, channel->geometry.vertices, render::kQuadBytes);
  mVertexBuffer->Unlock();
  if (mShaderMode == 1) {
    DrawEffectChain(channel, channel->geometry.transform);
  } else {
    DrawPlainQuad(channel, channel->geometry.transform);
  }
}

void WinVideoDirect3D9::DrawPlainQuad(RenderChannel* channel, const float transform[16]) {
  // Another renderer on the shared device may have left its shaders bound.
  mDevice->SetVertexShader(nullptr);
  mDevice->SetPixelShader(nullptr);
  mDevice->SetTexture(0, channel->textures[0].Get());
  mDevice->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(transform));
  // Clamping keeps filtering at the texture's border from blending in the opposite edge.
  mDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  mDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // Two triangles in a strip use the four corners of the quad.
  mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

// Fires once per arming, on the first frame whose timestamp reaches the due value: with due 5000,
// a frame at 4960 waits and one at 5040 fires.
void WinVideoDirect3D9::RunDueMatch(RenderChannel* channel) {
  if (channel->matchMode.load() != render::kMatchArmed || !channel->match) return;
  if (channel->match->due > static_cast<unsigned>(channel->timestamp)) return;
  channel->matchMode = render::kMatchOff;
  // Type 0 is the plain effect, and the null json leaves its parameters alone. Without shaders
  // there is no effect to reset, but the match is still reported.
  if (std::strcmp(channel->match->action, render::kResetEffectAction) == 0 && mShaderMode == 1) {
    SetChannelEffect(channel, 0, nullptr);
  }
  ReportRenderMatched(channel->id, mWindowKey);
}

}  // namespace kro
