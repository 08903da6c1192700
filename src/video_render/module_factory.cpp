#include "core/modules.h"
#include "kro/kro.h"

namespace kro {

// The Direct3D renderer arrives with its own sources; until then no renderer can be made.
std::unique_ptr<VideoRender> CreateVideoRender(void*, bool) {
  return nullptr;
}
void ReleaseSharedRenderDevice() {}

}  // namespace kro

extern "C" int Kro_D3DRenderSurface(void*) {
  return static_cast<int>(0x80004005);
}
extern "C" void* Kro_D3DGetSurface(void*, unsigned*, int*) {
  return nullptr;
}
