// What the rest of the library sees of the renderers: the factory, the compiler's entry point
// and the two surface exports that take a renderer handle.
#include "base/no_throw.h"
#include "core/modules.h"
#include "core/shader_compiler.h"
#include "kro/kro.h"
#include "video_render/shader_compiler_entry.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {

std::unique_ptr<VideoRender> CreateVideoRender(void* window, bool surface) {
  return std::make_unique<WinVideoDirect3D9>(window, surface);
}

namespace render {

CompileShaderFunction CompileShaderEntry() {
  return reinterpret_cast<CompileShaderFunction>(GetShaderCompilerEntry());
}

}  // namespace render
}  // namespace kro

namespace {

// A handle is what Kro_D3DSurfaceStart returned: the registry's kro::VideoRender*, whose only
// implementation is the Direct3D 9 renderer.
kro::WinVideoDirect3D9* RendererOf(void* handle) {
  return static_cast<kro::WinVideoDirect3D9*>(static_cast<kro::VideoRender*>(handle));
}

}  // namespace

extern "C" int KRO_CALL Kro_D3DRenderSurface(void* handle) {
  if (!handle) return static_cast<int>(E_FAIL);
  kro::WinVideoDirect3D9* renderer = RendererOf(handle);
  // A window renderer draws on its own thread only: the start of a surface key that already
  // names a window hands that window's renderer back, and its thread keeps drawing it.
  if (!renderer->IsSurface()) return static_cast<int>(E_FAIL);
  return static_cast<int>(renderer->GuardedDrawScene());
}

extern "C" void* KRO_CALL Kro_D3DGetSurface(void* handle, unsigned* width, int* height) {
  if (!handle || !width || !height) return nullptr;
  return kro::NoThrow<IDirect3DSurface9*>(
      nullptr, [&] { return RendererOf(handle)->QuerySurface(width, height); });
}
