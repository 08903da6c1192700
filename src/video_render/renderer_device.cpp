// Device life of a renderer: creation (9Ex where the system has it, a hardware device before the
// reference one), the shared device of the surface mode, loss, reset and termination.
#include <utility>

#include "base/log.h"
#include "core/events.h"
#include "kro/kro.h"
#include "video_render/direct3d_entry.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

constexpr DWORD kHardwareTransformAndLight = D3DDEVCAPS_HWTRANSFORMANDLIGHT;

int Code(HRESULT hr) {
  return static_cast<int>(hr);
}

}  // namespace

IDirect3DSurface9* WinVideoDirect3D9::InitDevice() {
  LogInfo("********** InitDevice **************");
  render::SharedDeviceScope deviceScope(mSurface);
  if (mRenderTarget) return mRenderTarget.Get();
  if (!mSurface) {
    RECT rect;
    if (!GetWindowRect(mDeviceWindow, &rect)) {
      LogError("VideoRenderDirect3D9::InitDevice Could not get window size");
      return nullptr;
    }
    mWindowRect = rect;
    mTargetWidth = rect.right - rect.left;
    mTargetHeight = rect.bottom - rect.top;
  } else {
    mWindowRect = {0, 0, mTargetWidth, mTargetHeight};
  }
  mLastRect = mWindowRect;
  mPresent.Windowed = TRUE;
  mPresent.BackBufferWidth = mPresent.BackBufferHeight = mSurface ? 1 : 0;
  render::HasDirect3D9Ex();

  if (InitializeD3D(mDeviceWindow, &mPresent) != 0) {
    LogError("VideoRenderDirect3D9::InitDevice failed in InitializeD3D");
    // What the failed attempt made goes now, so that the next attempt starts clean.
    ReleaseDeviceObjects();
    return nullptr;
  }
  if (mRenderTarget) mDevice->SetRenderTarget(0, mRenderTarget.Get());
  SetFixedStates();
  ++mDirty;
  return mRenderTarget.Get();
}

int WinVideoDirect3D9::InitializeD3D(HWND window, D3DPRESENT_PARAMETERS* pp) {
  if (mDevice) {
    LogError("D3D device muset null");
    return -1;
  }
  if (mSurface && render::SharedDevice().device) return JoinSharedDevice(pp);
  if (!window && mSurface) window = render::HiddenDeviceWindow();
  if (!window) {
    LogError("create D3D device no hwnd");
    return -1;
  }
  // One Direct3D object serves every device the renderer makes: under Wine each one keeps about
  // 20 MB of the process's address space after its release, which a 32-bit host that stops and
  // starts its renderers would run out of.
  if (!mD3d) {
    if (const render::Create9ExFunction create9Ex = render::Direct3DCreate9ExEntry()) {
      if (SUCCEEDED(create9Ex(render::kD3dSdkVersion, mD3dEx.Put()))) mD3dEx.As(&mD3d);
    }
  }
  if (!mD3d) {
    const render::Create9Function create9 = render::Direct3DCreate9Entry();
    if (create9) mD3d = ComPtr<IDirect3D9>::Adopt(create9(render::kD3dSdkVersion));
    if (!mD3d) {
      ReportVideoError("video: D3D Create Direct3D Failed");
      return -1;
    }
  }
  if (CreateDevice(window, pp) != 0) return -1;

  render::SharedSurfaceDevice& shared = render::SharedDevice();
  if (mSurface && !shared.device) {
    // Registered first: should that fail, the device is this renderer's alone and goes with it.
    shared.holders.insert(this);
    // The process keeps a reference of its own, so that the device outlives its creator.
    const ULONG count = mDevice->AddRef();
    shared.device = ComPtr<IDirect3DDevice9>::Adopt(mDevice.Get());
    LogInfo("_pSurfaceD3dDevice::AddRef ref count %d", static_cast<int>(count));
  }
  return AcquireRenderTarget(*pp);
}

int WinVideoDirect3D9::JoinSharedDevice(D3DPRESENT_PARAMETERS* pp) {
  render::SharedSurfaceDevice& shared = render::SharedDevice();
  shared.holders.insert(this);
  const ULONG count = shared.device->AddRef();
  {
    CritSectionGuard guard(mLock);
    mDevice = ComPtr<IDirect3DDevice9>::Adopt(shared.device.Get());
  }
  LogInfo("_pSurfaceD3dDevice::AddRef ref count %d", static_cast<int>(count));
  pp->BackBufferFormat = shared.displayFormat;
  return AcquireRenderTarget(*pp);
}

int WinVideoDirect3D9::CreateDevice(HWND window, D3DPRESENT_PARAMETERS* pp) {
  const DWORD flags = VertexProcessingFlag() | D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED;
  D3DDISPLAYMODE mode = {};
  mD3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  // Renderers that join the shared device later take its format, not whatever a window
  // renderer's device found since.
  if (mSurface) render::SharedDevice().displayFormat = mode.Format;
  pp->BackBufferFormat = mode.Format;

  ComPtr<IDirect3DDevice9Ex> deviceEx;
  ComPtr<IDirect3DDevice9> device;
  if (mD3dEx) {
    // The extended device keeps the multisample type that the parameters already hold.
    if (SUCCEEDED(mD3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, pp,
                                         nullptr, deviceEx.Put()))) {
      deviceEx.As(&device);
    }
  }
  pp->MultiSampleType = D3DMULTISAMPLE_NONE;
  if (!device) {
    const auto offersFourSamples = [&](D3DDEVTYPE type) {
      return mD3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, type, mode.Format, TRUE,
                                              D3DMULTISAMPLE_4_SAMPLES, nullptr) == S_OK;
    };
    if (offersFourSamples(D3DDEVTYPE_HAL)) pp->MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    HRESULT hr =
        mD3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, pp, device.Put());
    if (FAILED(hr) || !device) {
      LogWarning(" CreateDevice D3DDEVTYPE_HAL failed =0x%x", Code(hr));
      if (offersFourSamples(D3DDEVTYPE_REF)) pp->MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
      hr = mD3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, flags, pp, device.Put());
    }
    if (FAILED(hr) || !device) {
      ReportVideoError("video: D3D Create Device=0x%x", Code(hr));
      return -1;
    }
  }
  // Host threads unbind textures through the device under the lock; it changes under it too.
  CritSectionGuard guard(mLock);
  mDeviceEx = std::move(deviceEx);
  mDevice = std::move(device);
  return 0;
}

int WinVideoDirect3D9::AcquireRenderTarget(const D3DPRESENT_PARAMETERS& pp) {
  if (!mDevice) {
    LogError("create mpD3dDevice failed");
    return -1;
  }
  if (mSurface) {
    // The sides go to the device unsigned: a negative one would ask for gigabytes.
    if (mTargetWidth <= 0 || mTargetHeight <= 0) {
      ReportVideoError("video: D3D Create RenderTarget=0x%x", Code(D3DERR_INVALIDCALL));
      return -1;
    }
    HRESULT hr = mDevice->CreateRenderTarget(mTargetWidth, mTargetHeight, pp.BackBufferFormat,
                                             pp.MultiSampleType, 0, Lockable(), mRenderTarget.Put(),
                                             nullptr);
    if (FAILED(hr) || !mRenderTarget) {
      hr = mDevice->CreateRenderTarget(mTargetWidth, mTargetHeight, pp.BackBufferFormat,
                                       D3DMULTISAMPLE_NONE, 0, Lockable(), mRenderTarget.Put(),
                                       nullptr);
    }
    if (FAILED(hr) || !mRenderTarget) {
      ReportVideoError("video: D3D Create RenderTarget=0x%x", Code(hr));
      return -1;
    }
    return 0;
  }
  // Without 9Ex the renderer keeps no target and draws to the device's default one.
  if (!render::HasDirect3D9Ex()) return 0;
  const HRESULT hr = mDevice->GetRenderTarget(0, mRenderTarget.Put());
  if (FAILED(hr) || !mRenderTarget) {
    ReportVideoError("video: D3D Get RenderTarget=0x%x", Code(hr));
    return -1;
  }
  return 0;
}

DWORD WinVideoDirect3D9::VertexProcessingFlag() {
  D3DCAPS9 caps = {};
  if (FAILED(mD3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
    return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  }
  return (caps.DevCaps & kHardwareTransformAndLight) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                     : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

bool WinVideoDirect3D9::Lockable() const {
  return !render::HasDirect3D9Ex();
}

void WinVideoDirect3D9::SetFixedStates() {
  // Every quad is opaque, so blending stays off; the factors are set for whoever turns it on.
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
  mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  mDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  mDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  mDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  mDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
}

HRESULT WinVideoDirect3D9::CheckDeviceState() {
  if (!mStarted || !mDevice) return S_OK;
  const HRESULT hr = mDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICELOST) {
    LogInfo("********** Direct3D9 Lost **************");
    return hr;
  }
  if (hr == D3DERR_DEVICENOTRESET) return Reset();
  if (FAILED(hr)) {
    LogInfo("********** TestCooperativeLevel 0x%x **************", Code(hr));
    return hr;
  }
  return S_OK;
}

HRESULT WinVideoDirect3D9::Reset() {
  LogInfo("********** Direct3D9 Reset **************");
  render::SharedDeviceScope deviceScope(mSurface);
  mPresent.Windowed = TRUE;
  if (mSurface) {
    mPresent.BackBufferWidth = mPresent.BackBufferHeight = 1;
  } else {
    mTargetWidth = mLastRect.right - mLastRect.left;
    mTargetHeight = mLastRect.bottom - mLastRect.top;
    mPresent.BackBufferWidth = mPresent.BackBufferHeight = 0;
  }
  const bool heldTarget = static_cast<bool>(mRenderTarget);
  UnbindDeviceResources();
  render::SharedSurfaceDevice& shared = render::SharedDevice();
  if (mSurface && shared.device) {
    // A reset frees every holder's resources of the device; the others rebuild on their next
    // surface query.
    for (WinVideoDirect3D9* holder : shared.holders) holder->ReleaseRenderTargets();
  } else {
    ReleaseRenderTargets();
  }
  HRESULT hr = mDevice->Reset(&mPresent);
  if (FAILED(hr)) {
    LogError("VideoRenderDirect3D9::Reset 0x%x", Code(hr));
    return hr;
  }
  if (mSurface) {
    hr = mDevice->CreateRenderTarget(mTargetWidth, mTargetHeight, mPresent.BackBufferFormat,
                                     D3DMULTISAMPLE_NONE, 0, Lockable(), mRenderTarget.Put(),
                                     nullptr);
    if (FAILED(hr) || !mRenderTarget) {
      LogError(" CreateRenderTarget failed 0x%x", Code(hr));
      return FAILED(hr) ? hr : E_FAIL;
    }
  } else if (heldTarget) {
    hr = mDevice->GetRenderTarget(0, mRenderTarget.Put());
    if (FAILED(hr) || !mRenderTarget) {
      LogError(" GetRenderTarget failed 0x%x", Code(hr));
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  if (mRenderTarget) mDevice->SetRenderTarget(0, mRenderTarget.Get());
  SetFixedStates();
  ++mDirty;
  return S_OK;
}

void WinVideoDirect3D9::UnbindDeviceResources() {
  if (!mDevice) return;
  // The device's own references would keep textures, the vertex buffer and an off-screen target
  // alive past their release, and a reset fails while default-pool resources live. The bound
  // target may be another holder's of the shared device, so target 0 goes back to the back
  // buffer whatever this renderer holds.
  for (int stage = 0; stage < render::kTextureCount; ++stage) mDevice->SetTexture(stage, nullptr);
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  ComPtr<IDirect3DSurface9> backBuffer;
  if (SUCCEEDED(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Put()))) {
    mDevice->SetRenderTarget(0, backBuffer.Get());
  }
}

void WinVideoDirect3D9::ReleaseRenderTargets() {
  mRenderTarget.Reset();
  {
    CritSectionGuard guard(mLock);
    for (auto& [id, channel] : mChannels) {
      channel->ReleaseTextures(false);
      // The frame is still in its buffer: the next draw shows it again without a new one.
      channel->RequeueFrame();
    }
  }
  mVertexBuffer.Reset();
}

void WinVideoDirect3D9::TermDevice() {
  LogInfo("********** TermDevice **************");
  // Leaving the holders and dropping the reference happen under the same lock as a reset that
  // walks the holders and releases their targets.
  render::SharedDeviceScope deviceScope(mSurface);
  {
    CritSectionGuard guard(mLock);
    for (auto& effect : mEffects) {
      if (effect) effect->ReleaseShaders();
    }
    UnbindDeviceResources();
    // Displaced channels hold textures too: every channel, not only the drawn ones.
    for (auto& [id, channel] : mChannels) {
      channel->ReleaseTextures(true);
      channel->RequeueFrame();
    }
  }
  ReleaseDeviceObjects();
}

void WinVideoDirect3D9::ReleaseDeviceObjects() {
  render::SharedDeviceScope deviceScope(mSurface);
  if (mVertexBuffer) {
    const ULONG left = mVertexBuffer.ResetAndCount();
    if (left != 0) LogError("mpVB::Release ref count %d", static_cast<int>(left));
  }
  mRenderTarget.Reset();
  ComPtr<IDirect3DDevice9> device;
  {
    CritSectionGuard guard(mLock);
    mDeviceEx.Reset();
    device = std::move(mDevice);
  }
  if (!device) return;
  render::SharedDevice().holders.erase(this);
  const ULONG left = device.ResetAndCount();
  LogInfo("_pSurfaceD3dDevice::Release ref count %d", static_cast<int>(left));
}

}  // namespace kro
