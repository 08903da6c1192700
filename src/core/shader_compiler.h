// The shader compiler's entry point, looked up when the library attaches (null when the compiler
// library is missing); the renderers cast it to its real type.
#pragma once

namespace kro {

void SetShaderCompilerEntry(void* entry);
void* GetShaderCompilerEntry();

}  // namespace kro
