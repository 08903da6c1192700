#include "core/modules.h"

namespace kro {

// The Direct3D renderer arrives with its own sources; until then no renderer can be made.
std::unique_ptr<VideoRender> CreateVideoRender(void*, bool) { return nullptr; }
void ReleaseSharedRenderDevice() {}

}  // namespace kro
