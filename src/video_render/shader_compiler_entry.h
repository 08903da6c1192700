// The run-time shader compiler: its entry point's type, looked up when the library attaches.
#pragma once

#include <d3d9.h>
#include <d3dx9shader.h>

namespace kro::render {

using CompileShaderFunction = HRESULT(WINAPI*)(const char* source, UINT length,
                                               const D3DXMACRO* defines, ID3DXInclude* include,
                                               const char* function, const char* profile,
                                               DWORD flags, ID3DXBuffer** code,
                                               ID3DXBuffer** errors, ID3DXConstantTable** table);

// Null when the compiler library is missing; renderers then draw without shaders.
CompileShaderFunction CompileShaderEntry();

}  // namespace kro::render
