// The HLSL texts of the effects. Binding goes by name, so the uniform and sampler names are
// fixed. The pixel programs branch with ?: only: ps_2_0 compilers refuse dynamic branches.
#pragma once

namespace kro::render {

inline constexpr const char* kVertexProgram = R"(
float4x4 _mvp;
struct VsOutput {
  float4 position : POSITION;
  float3 texCoord : TEXCOORD0;
};
VsOutput main(float4 position : POSITION, float3 texCoord : TEXCOORD0) {
  VsOutput result;
  result.position = mul(position, _mvp);
  result.texCoord = texCoord;
  return result;
}
)";

#define KRO_YUV_TO_RGB_FUNCTION                                                           \
  "sampler2D _tex[3] : register(s0);\n"                                                   \
  "float4 yuvToRgb(float2 tc) {\n"                                                        \
  "  float y = tex2D(_tex[0], tc).r;\n"                                                   \
  "  float u = tex2D(_tex[1], tc).r - 0.5;\n"                                             \
  "  float v = tex2D(_tex[2], tc).r - 0.5;\n"                                             \
  "  y = 1.1643 * (y - 0.0625);\n"                                                        \
  "  return float4(y + 1.5958 * v, y - 0.39173 * u - 0.81290 * v, y + 2.017 * u, 1.0);\n" \
  "}\n"

inline constexpr const char* kYuvProgram = KRO_YUV_TO_RGB_FUNCTION R"(
float4 main(float3 texCoord : TEXCOORD0) : COLOR {
  return yuvToRgb(texCoord.xy);
}
)";

// Inside the circle of _param.z texels about _param.xy the picture is magnified by _param.w and
// shifted by _off; what the magnified view would take from outside the picture is black.
inline constexpr const char* kMagnifierProgram = KRO_YUV_TO_RGB_FUNCTION R"(
float4 _param;
float4 _texSize;
float2 _off;
float4 main(float3 texCoord : TEXCOORD0) : COLOR {
  float2 tc = texCoord.xy;
  float distance = length((tc - _param.xy) * _texSize.xy);
  float inside = max(step(_texSize.x, _param.z), 1.0 - step(_param.z, distance));
  float2 zoomed = _param.xy + (tc - _param.xy) / _param.w + _off;
  float beyond = max(max(1.0 - step(0.0, zoomed.x), 1.0 - step(0.0, zoomed.y)),
                     max(1.0 - step(zoomed.x, _texSize.z), 1.0 - step(zoomed.y, _texSize.w)));
  float4 colour = yuvToRgb(inside > 0.5 ? zoomed : tc);
  return inside * beyond > 0.5 ? float4(0.0, 0.0, 0.0, 1.0) : colour;
}
)";

#undef KRO_YUV_TO_RGB_FUNCTION

}  // namespace kro::render
