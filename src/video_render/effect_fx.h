// Effects drawn through pixel shaders compiled at run time: the plain YUV conversion and the
// circular magnifier. One object per effect id and renderer, shared by its channels.
#pragma once

#include <d3d9.h>

#include <map>
#include <memory>
#include <string>

#include "base/com_ptr.h"
#include "video_render/shader_compiler_entry.h"
#include "video_render/effect_settings.h"

namespace kro::render {

struct RenderChannel;

enum class FxSemantic : int { kManual = 0, kModelViewProjection = 1, kTexture = 2 };
enum FxDataType : int { kFxBool = 1, kFxInt = 2, kFxFloat = 3 };

// One constant of a compiled program, bound by name.
struct FxUniform {
  int registerIndex = 0;
  int elements = 0;
  int bytesPerElement = 0;
  int columns = 0;
  int dxType = 0;
  FxSemantic semantic = FxSemantic::kManual;
  void* data = nullptr;  // manual uniforms: the effect's member behind the name
};

class EffectFx {
 public:
  EffectFx() = default;
  EffectFx(const EffectFx&) = delete;
  EffectFx& operator=(const EffectFx&) = delete;

  // Forgets the device and releases both shaders; the next use compiles again. First, then the
  // destructor, then the effect's own operations.
  virtual void ReleaseShaders();
  virtual ~EffectFx() = default;
  virtual bool Load(RenderChannel* channel) = 0;
  virtual bool Update(int /*pass*/, RenderChannel* /*channel*/) { return true; }
  virtual void* UniformData(const char* /*name*/) { return nullptr; }
  // A point where an effect may hook into a pass; no effect needs it yet.
  virtual void Hook() {}

  // Sets the shaders, textures and constants of one pass; on a failure the shaders are
  // released, so that the next attempt starts afresh.
  bool Apply(int pass, const float transform[16], RenderChannel* channel);
  // Drops one use; true when that was the last.
  bool Unuse() { return --mUseCount == 0; }
  // The device comes with the first load on the drawing thread, not from the caller.
  void Use() { ++mUseCount; }
  int UseCount() const { return mUseCount; }
  int PassCount() const { return mPassCount; }
  bool HasShaders() const { return mVertexShader || mPixelShader; }
  void SetDevice(IDirect3DDevice9* device) { mDevice = device; }
  const std::map<std::string, FxUniform>& Uniforms() const { return mUniforms; }

 protected:
  bool CreateShaders(const char* pixelProgram);

 private:
  ComPtr<ID3DXBuffer> CompileShader(const char* text, const char* profile);
  void AddUniforms(ID3DXConstantTable* table, const char* parent, const std::string& prefix,
                   unsigned index);
  bool SetUniforms(const float transform[16]);

  IDirect3DDevice9* mDevice = nullptr;  // not owned: the renderer's device
  std::map<std::string, FxUniform> mUniforms;
  int mPassCount = 1;
  const char* mVertexProfile = "vs_1_1";
  const char* mPixelProfile = "ps_2_0";
  ComPtr<IDirect3DVertexShader9> mVertexShader;
  ComPtr<IDirect3DPixelShader9> mPixelShader;
  int mUseCount = 1;  // the renderer's cache holds one use
};

class YuvRender final : public EffectFx {
 public:
  bool Load(RenderChannel* channel) override;
};

class MagnifierRender final : public EffectFx {
 public:
  bool Load(RenderChannel* channel) override;
  bool Update(int pass, RenderChannel* channel) override;
  void* UniformData(const char* name) override;

  const float* Param() const { return mParam; }
  const float* TexSize() const { return mTexSize; }
  const float* Offset() const { return mOffset; }

 private:
  float mParam[4] = {};    // centre u, centre v, radius in texels, zoom
  float mTexSize[4] = {};  // texture width and height in texels, u max, v max
  float mOffset[4] = {};   // offset in texture units; room for a whole register
};

inline constexpr int kEffectChainCapacity = 11;

// The effects one channel draws through, and the parameters they read.
struct EffectChain {
  EffectFx* effects[kEffectChainCapacity] = {};  // null-terminated, in drawing order; not owned
  int paramCount = 0;
  EffectParam params[kMaxEffectParams] = {};
};

// The effect behind an effect id, or null for an id without one.
std::unique_ptr<EffectFx> CreateEffect(int id);

}  // namespace kro::render
