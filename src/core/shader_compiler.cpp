#include "core/shader_compiler.h"

#include <atomic>

namespace kro {
namespace {

std::atomic<void*> gCompileEntry{nullptr};

}  // namespace

void SetShaderCompilerEntry(void* entry) {
  gCompileEntry.store(entry);
}
void* GetShaderCompilerEntry() {
  return gCompileEntry.load();
}

}  // namespace kro
