// Where a channel's quad goes and which part of its textures it shows. Plain functions of plain
// values: the renderer copies a channel's fields in, draws what comes out.
#pragma once

namespace kro::render {

// One corner of the quad, in the layout of D3DFVF_XYZ | D3DFVF_TEX1.
struct QuadVertex {
  float x, y, z;
  float u, v;
};
inline constexpr int kQuadVertexCount = 4;
inline constexpr int kQuadBytes = kQuadVertexCount * static_cast<int>(sizeof(QuadVertex));

// A channel's box in clip units: the window spans -1..1 on both axes, y upwards.
struct Placement {
  float centreX = 0.0f;
  float centreY = 0.0f;
  float halfWidth = 1.0f;
  float halfHeight = 1.0f;
};

// Fractions of the window, y downwards; (0, 0, 1, 1) is the whole window.
Placement PlacementFromBox(float left, float top, float right, float bottom);

// Degrees in 0..359 for angles above -360; the remainder keeps the sign of the dividend, so an
// angle below -360 stays negative.
int NormalizeRotation(int angle);

struct RotationTerms {
  float cosR = 1.0f;
  float sinR = 0.0f;
  bool quarterTurn = false;  // 90 or 270: the box is measured with the target's sides exchanged
};
RotationTerms WindowRotationTerms(int rotationDegrees);

enum class MirrorAxis : int { kNone = 0, kHorizontal = 1, kVertical = 2 };
// The mirror that frames of a channel get: mode & 3 names it, 3 follows a captured stream's own
// mirror flag (derived from the camera's facing) and mirrors nothing else.
int AppliedMirror(int mirrorMode, int sourceType, int frameMirrorFlag);

// Crop or fit, from the share that cropping would cut off and the frame/box ratios.
bool ShouldCrop(int fitMode, double cut, double widthRatio, double heightRatio);

struct QuadInput {
  Placement placement;
  RotationTerms rotation;
  int fitMode = 0;
  int frameAngle = 0;
  int mirrorApplied = 0;
  int width = 0, height = 0;                // frame
  int textureWidth = 0, textureHeight = 0;  // powers of two holding the frame
  int targetWidth = 0, targetHeight = 0;    // pixels drawn into
};

struct QuadGeometry {
  QuadVertex vertices[kQuadVertexCount];
  float transform[16];  // Direct3D world matrix, applied to row vectors
  float cropU, cropV, uMax, vMax;
  float fitScaleX, fitScaleY;
};

// False when the quad covers no pixel (an empty box or target, or no frame): nothing is drawn.
bool ComputeQuad(const QuadInput& in, QuadGeometry* out);

// The transform as the vertex program's column-major matrix wants it: register i holds
// column i, so that mul(position, matrix) places the quad exactly as the world matrix does.
void TransposeForShader(const float transform[16], float out[16]);

// Maps location (x, y, w, h in fractions of the channel's box, s at [4]) into fractions of the
// picture as the frames arrive. False when the last draw left no fit scale or s is 0.
bool MapLocation(int frameAngle, float fitScaleX, float fitScaleY, float* location);

// The smallest power of two at least n, counting from 1.
int NextPowerOfTwo(int n);

}  // namespace kro::render
