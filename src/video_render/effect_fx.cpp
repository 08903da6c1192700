/*
 * Compiles the effects' HLSL programs on first use and draws a pass by setting shaders, textures
 * and constants on the device. Compilation also walks each program's constant table and records
 * where bool, int and float constants live and which member of the effect feeds them. Apply drives
 * the rest: Load when there are no shaders, Update to write the channel's values into those
 * members, then SetUniforms to upload them. A device must have been given through SetDevice first.
 */
#include "video_render/effect_fx.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "video_render/channel_layout.h"
#include "video_render/effect_programs.h"
#include "video_render/effect_settings.h"
#include "video_render/render_channel.h"
#include "video_render/shader_compiler_entry.h"

namespace kro::render {
namespace {

constexpr const char* kEntryPoint = "main";
constexpr int kRegisterBytes = 16;

// Bytes that one array element takes in constant registers, or 0 for a bool and for a matrix that
// does not span 2 to 4 registers. A scalar or vector fills a whole register, so a float2 counts 16
// bytes; a float4x4 spans 4 registers and gives 64.
int BytesPerElement(const D3DXCONSTANT_DESC& desc) {
  if (desc.Type == D3DXPT_INT) return kRegisterBytes;
  if (desc.Type != D3DXPT_FLOAT) return 0;
  if (desc.Class == D3DXPC_SCALAR || desc.Class == D3DXPC_VECTOR) return kRegisterBytes;
  const unsigned elements = desc.Elements ? desc.Elements : 1;
  const unsigned registers = desc.RegisterCount / elements;
  return registers >= 2 && registers <= 4 ? static_cast<int>(registers) * kRegisterBytes : 0;
}

}  // namespace

// mUniforms stays, and the next compile overwrites its entries by name. Since the device goes too,
// Apply returns false until SetDevice is called again.
void EffectFx::ReleaseShaders() {
  mDevice = nullptr;
  mVertexShader.Reset();
  mPixelShader.Reset();
}

// A successful compile also enters the program's constants into mUniforms, one map for the vertex
// and the pixel program together.
ComPtr<ID3DXBuffer> EffectFx::CompileShader(const char* text, const char* profile) {
  const CompileShaderFunction compile = CompileShaderEntry();
  if (!compile) {
    LogError("compile shader:%s", "error");
    return nullptr;
  }
  ComPtr<ID3DXBuffer> code;
  ComPtr<ID3DXBuffer> errors;
  ComPtr<ID3DXConstantTable> table;
  const HRESULT hr =
      compile(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, kEntryPoint, profile,
              D3DXSHADER_PACKMATRIX_COLUMNMAJOR, code.Put(), errors.Put(), table.Put());
  // Warnings count as failure: a program that the compiler had to bend is not trusted.
  if (FAILED(hr) || !code || errors) {
    const char* message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : nullptr;
    LogError("compile shader:%s", message && *message ? message : "error");
    return nullptr;
  }
  if (table) {
    D3DXCONSTANTTABLE_DESC desc = {};
    if (FAILED(table->GetDesc(&desc))) {
      LogError("GetDesc of shader failed");
      return nullptr;
    }
    for (unsigned i = 0; i < desc.Constants; ++i) AddUniforms(table.Get(), nullptr, "", i);
  }
  return code;
}

// Recurses into structs with the parent's handle and a dotted prefix: member b of struct a is
// entered as "a.b". A null parent addresses the top-level constants.
void EffectFx::AddUniforms(ID3DXConstantTable* table, const char* parent, const std::string& prefix,
                           unsigned index) {
  const D3DXHANDLE handle = table->GetConstant(parent, index);
  D3DXCONSTANT_DESC desc = {};
  UINT count = 1;
  if (!handle || FAILED(table->GetConstantDesc(handle, &desc, &count)) || !desc.Name) return;

  // Uniform parameters of the entry function carry a '$'; arrays are named without "[0]".
  std::string name = prefix + (desc.Name[0] == '$' ? desc.Name + 1 : desc.Name);
  if (const size_t cut = name.find("[0]"); cut != std::string::npos) name.resize(cut);

  if (desc.Class == D3DXPC_STRUCT) {
    name += '.';
    for (unsigned member = 0; member < desc.StructMembers; ++member) {
      AddUniforms(table, handle, name, member);
    }
    return;
  }
  // Samplers such as _tex leave here; Apply binds their textures by stage number instead.
  if (desc.Type != D3DXPT_BOOL && desc.Type != D3DXPT_INT && desc.Type != D3DXPT_FLOAT) return;

  FxUniform uniform;
  uniform.registerIndex = static_cast<int>(desc.RegisterIndex);
  uniform.elements = static_cast<int>(desc.Elements);
  uniform.columns = static_cast<int>(desc.Columns);
  uniform.dxType = desc.Type == D3DXPT_BOOL ? kFxBool : desc.Type == D3DXPT_INT ? kFxInt : kFxFloat;
  uniform.bytesPerElement = BytesPerElement(desc);
  if (name == "_mvp") {
    uniform.semantic = FxSemantic::kModelViewProjection;
  } else if (name == "_tex") {
    uniform.semantic = FxSemantic::kTexture;
  } else {
    // The pointer is kept, not the values, so what Update writes later reaches SetUniforms without
    // binding again. A null pointer makes SetUniforms skip the upload.
    uniform.data = UniformData(name.c_str());
  }
  mUniforms[name] = uniform;
}

bool EffectFx::CreateShaders(const char* pixelProgram) {
  const auto fail = [this] {
    mVertexShader.Reset();
    mPixelShader.Reset();
    return false;
  };
  if (!mDevice) return false;
  // Both shaders or neither: the effect takes them only once both exist, so that a failure of
  // any kind part-way leaves it to load again rather than half loaded.
  ComPtr<IDirect3DVertexShader9> vertexShader;
  ComPtr<IDirect3DPixelShader9> pixelShader;
  ComPtr<ID3DXBuffer> vertexCode = CompileShader(kVertexProgram, mVertexProfile);
  if (!vertexCode) {
    LogError("load vert shader failed");
    return fail();
  }
  HRESULT hr = mDevice->CreateVertexShader(
      static_cast<const DWORD*>(vertexCode->GetBufferPointer()), vertexShader.Put());
  if (FAILED(hr) || !vertexShader) {
    LogError("CreateVertexShader failed=%x", static_cast<unsigned>(hr));
    return fail();
  }
  ComPtr<ID3DXBuffer> pixelCode = CompileShader(pixelProgram, mPixelProfile);
  if (!pixelCode) {
    LogError("load frag shader failed");
    return fail();
  }
  hr = mDevice->CreatePixelShader(static_cast<const DWORD*>(pixelCode->GetBufferPointer()),
                                  pixelShader.Put());
  if (FAILED(hr) || !pixelShader) {
    LogError("CreatePixelShader failed=%x", static_cast<unsigned>(hr));
    return fail();
  }
  mVertexShader = std::move(vertexShader);
  mPixelShader = std::move(pixelShader);
  return true;
}

bool EffectFx::SetUniforms(const float transform[16]) {
  for (const auto& [name, uniform] : mUniforms) {
    HRESULT hr = S_OK;
    switch (uniform.semantic) {
      case FxSemantic::kModelViewProjection: {
        float columns[16];
        TransposeForShader(transform, columns);
        // Under column-major packing each of the four registers holds one column of _mvp, and
        // mul(position, _mvp) in the vertex program takes one dot product per register.
        hr = mDevice->SetVertexShaderConstantF(uniform.registerIndex, columns, 4);
        if (FAILED(hr)) {
          LogError("SetVertexShaderConstantF failed=%x", static_cast<unsigned>(hr));
          return false;
        }
        break;
      }
      case FxSemantic::kManual: {
        // A bool or int constant fails the whole pass, so an effect's program has to declare its
        // own constants as float.
        if (uniform.dxType != kFxFloat) {
          LogError("unknown dxType %d of manual uniform", uniform.dxType);
          return false;
        }
        // A float4 such as _param gives 16 * 1 / 16 = 1 register. A float2 such as _off also
        // uploads one, reading four floats, so the member behind it must be a full register long.
        const int elements = uniform.elements ? uniform.elements : 1;
        const int registers = uniform.bytesPerElement * elements / kRegisterBytes;
        if (!uniform.data || registers <= 0) break;
        hr = mDevice->SetPixelShaderConstantF(uniform.registerIndex,
                                              static_cast<const float*>(uniform.data), registers);
        if (FAILED(hr)) {
          LogError("SetPixelShaderConstantF failed=%x", static_cast<unsigned>(hr));
          return false;
        }
        break;
      }
      default:
        LogError("unknown FxSemantic %d of uniform", static_cast<int>(uniform.semantic));
        return false;
    }
  }
  return true;
}

// The order matters: Load enters the constants and sets defaults, Update changes the members, and
// only then are they uploaded. A failed device call drops the device along with the shaders.
bool EffectFx::Apply(int pass, const float transform[16], RenderChannel* channel) {
  if (!mDevice) return false;
  if (!HasShaders() && !Load(channel)) return false;
  HRESULT hr = mDevice->SetVertexShader(mVertexShader.Get());
  if (FAILED(hr)) {
    LogError("SetVertexShader failed=%x", static_cast<unsigned>(hr));
    ReleaseShaders();
    return false;
  }
  hr = mDevice->SetPixelShader(mPixelShader.Get());
  if (FAILED(hr)) {
    LogError("SetPixelShader failed=%x", static_cast<unsigned>(hr));
    ReleaseShaders();
    return false;
  }
  if (!Update(pass, channel)) return false;
  for (int i = 0; i < kTextureCount; ++i) {
    hr = mDevice->SetTexture(i, channel->textures[i].Get());
    if (FAILED(hr)) {
      LogError("SetTexture failed=%x", static_cast<unsigned>(hr));
      ReleaseShaders();
      return false;
    }
  }
  if (!SetUniforms(transform)) {
    ReleaseShaders();
    return false;
  }
  return true;
}

bool YuvRender::Load(RenderChannel* /*channel*/) {
  if (CreateShaders(kYuvProgram)) return true;
  LogError("can't load yuv shader");
  return false;
}

// These defaults hold until Update finds a matching key, and return whenever the shaders are
// loaded anew. The last two values of mTexSize are left to Update, which Apply runs before the
// upload.
bool MagnifierRender::Load(RenderChannel* channel) {
  mParam[0] = 0.2f, mParam[1] = 0.2f, mParam[2] = 100.0f, mParam[3] = 2.0f;
  mOffset[0] = mOffset[1] = 0.0f;
  mTexSize[0] = static_cast<float>(channel->textureWidth);
  mTexSize[1] = static_cast<float>(channel->textureHeight);
  if (CreateShaders(kMagnifierProgram)) return true;
  LogError("can't load magnifier shader");
  return false;
}

// Turns parameters given as fractions of the visible picture into the texture coordinates and
// texels of the pixel program. With uMax 1 and cropU 0.1, su is 0.8, so x = 0.25 becomes 0.25 *
// 0.8 + 0.1 = 0.3.
bool MagnifierRender::Update(int /*pass*/, RenderChannel* channel) {
  const QuadGeometry& shown = channel->geometry;
  const float su = shown.uMax - 2.0f * shown.cropU;
  const float sv = shown.vMax - 2.0f * shown.cropV;
  int side = static_cast<int>(static_cast<float>(channel->textureWidth) * su);
  const int heightSide = static_cast<int>(static_cast<float>(channel->textureHeight) * sv);
  // The radius scales with the shorter visible side: an uncropped 1920 x 1080 texture gives 1080,
  // and a radius parameter of 0.25 then means 270 texels.
  if (side > heightSide) side = heightSide;
  mTexSize[0] = static_cast<float>(channel->textureWidth);
  mTexSize[1] = static_cast<float>(channel->textureHeight);
  mTexSize[2] = shown.uMax;
  mTexSize[3] = shown.vMax;

  const EffectChain* chain = channel->chain.get();
  if (!chain) return true;
  const bool mirrored = channel->drawnSourceType != 0 &&
                        channel->mirrorApplied.load() == static_cast<int>(MirrorAxis::kHorizontal);
  // Unknown keys are passed over, a missing key leaves its member as it was, and of duplicates the
  // last one counts.
  for (int i = 0; i < chain->paramCount; ++i) {
    const EffectParam& param = chain->params[i];
    const std::string_view key = param.key;
    if (key == "x") {
      mParam[0] = param.value * su + shown.cropU;
      // Reflects within 0 to uMax: with uMax 1, a centre at 0.3 moves to 0.7.
      if (mirrored) mParam[0] = shown.uMax - mParam[0];
    } else if (key == "y") {
      mParam[1] = param.value * sv + shown.cropV;
    } else if (key == "radius") {
      mParam[2] = static_cast<float>(side) * param.value;
    } else if (key == "zoom") {
      mParam[3] = param.value;
    } else if (key == "dx") {
      // Negated because the program adds the offset to the sampling position: sampling further
      // left moves the magnified picture to the right.
      mOffset[0] = -(param.value * su);
    } else if (key == "dy") {
      mOffset[1] = -(param.value * sv);
    }
  }
  return true;
}

// Tells names apart by their second character: _texSize by 't', _off by 'o', and anything else,
// _param among them, gets mParam. A new uniform that matches neither letter would therefore be fed
// from mParam.
void* MagnifierRender::UniformData(const char* name) {
  switch (name[0] ? name[1] : '\0') {
    case 't':
      return mTexSize;
    case 'o':
      return mOffset;
    default:
      return mParam;
  }
}

// A new effect has no device yet, so SetDevice has to come before its first Apply. Ids that the
// type table lists without a class, such as 4 or 7, end in the null case.
std::unique_ptr<EffectFx> CreateEffect(int id) {
  switch (id) {
    case kEffectYuv:
      return std::make_unique<YuvRender>();
    case kEffectMagnifier:
      return std::make_unique<MagnifierRender>();
    default:
      return nullptr;
  }
}

}  // namespace kro::render
