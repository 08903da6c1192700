#include "image/background.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/frame_layout.h"
#include "base/json.h"
#include "base/log.h"
#include "image/jpeg_loader.h"
#include "image/json_value.h"

namespace kro {
namespace {

constexpr int kOptionTokens = 10;
constexpr int kNameCapacity = 1024;
constexpr int kRunBlocks = 15;  // changed blocks in a row that mark the foreground's edge
constexpr int kEdgeRows = 100;

// The mean luma at columns 0, 2, width - 4 and width - 2 of the first rows: the room's edges,
// where a person rarely stands.
double EdgeBrightness(const uint8_t* frame, int width, int height) {
  const int rows = std::min(height, kEdgeRows);
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = frame + static_cast<int64_t>(r) * width;
    sum += row[0] + row[2] + row[width - 4] + row[width - 2];
  }
  return sum / (4.0 * rows);
}

int Difference(const uint8_t* a, const uint8_t* b, int64_t at) {
  return std::abs(a[at] - b[at]);
}

}  // namespace

bool BackgroundReplacer::Allocate() {
  if (!mScene.Empty()) return true;
  const size_t frameBytes = static_cast<size_t>(kMaxPixels) * 3 / 2;
  if (!mScene.Resize(frameBytes) || !mImage.Resize(frameBytes) ||
      !mMotion.Resize(static_cast<size_t>(kMaxPixels) * sizeof(double))) {
    mScene.Free();
    mImage.Free();
    mMotion.Free();
    return false;
  }
  std::memset(mScene.Data(), 0, mScene.Size());
  std::memset(mImage.Data(), 0, mImage.Size());
  std::fill_n(reinterpret_cast<double*>(mMotion.Data()), kMaxPixels, 0.0);
  return true;
}

BackgroundReplacer::Outcome BackgroundReplacer::Process(uint8_t* frame, int width, int height) {
  Outcome outcome;
  if (!frame || width < 4 || height < 2 || (width & 1) || (height & 1)) return outcome;
  if (height > kMaxRows || static_cast<int64_t>(width) * height > kMaxPixels) return outcome;
  if (!Allocate()) return outcome;
  if (mCaptured) {
    Replace(frame, width, height);
  } else {
    Learn(frame, width, height, &outcome);
  }
  return outcome;
}

void BackgroundReplacer::Learn(uint8_t* frame, int width, int height, Outcome* outcome) {
  const int64_t n = static_cast<int64_t>(width) * height;
  const uint8_t* scene = mScene.Data();
  uint64_t total = 0;
  for (int64_t i = 0; i < n; ++i) total += Difference(frame, scene, i);
  if (static_cast<double>(total) / static_cast<double>(n) < 2.0) {
    ++mStillCounter;
  } else {
    mStillCounter = 0;
  }
  std::memcpy(mScene.Data(), frame, static_cast<size_t>(FrameLayoutOf(width, height).frameBytes));
  if (mStillCounter < kStillFrames) return;
  // The report carries the brightness of the scene before this one (0 the first time).
  outcome->sceneTaken = true;
  outcome->reportedBrightness = mSceneBrightness;
  mCaptured = true;
  mSceneBrightness = static_cast<int>(EdgeBrightness(frame, width, height));
}

void BackgroundReplacer::LoadPicture(const char* optionText) {
  if (!optionText || !*optionText) return;
  JsonToken tokens[kOptionTokens];
  const int count = ParseJsonObject(optionText, tokens, kOptionTokens);
  if (count < 0) return;
  char name[kNameCapacity] = {};
  int size[2] = {0, 0};
  constexpr const char* kSizeKeys[2] = {"width", "height"};
  constexpr const char* kSizeErrors[2] = {"jpgWidth invalid", "jpgHeight invalid"};
  for (int i = 1; i < count; ++i) {
    if (JsonTokenEquals(optionText, &tokens[i], "image") == 0) {
      const JsonToken* value = JsonValueAfter(tokens, count, i, JsonTokenType::kString);
      if (!value || value->end <= value->start ||
          !JsonTokenCopy(optionText, *value, name, kNameCapacity)) {
        LogError("jpg name invalid");
        return;
      }
      ++i;
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      if (JsonTokenEquals(optionText, &tokens[i], kSizeKeys[k]) != 0) continue;
      const JsonToken* value = JsonValueAfter(tokens, count, i, JsonTokenType::kPrimitive);
      if (!value) {
        LogError("%s", kSizeErrors[k]);
        return;
      }
      size[k] = JsonTokenInt(optionText, *value);
      ++i;
      break;
    }
  }
  LoadJpegI420(name, size[0], size[1], kMaxPixels, mImage.Data());
}

void BackgroundReplacer::FindSpan(int y, int width, int height, int* left, int* right) {
  const auto* motion =
      reinterpret_cast<const double*>(mMotion.Data()) + static_cast<int64_t>(y) * width;
  // A run of changed blocks may pass over one unchanged block.
  auto search = [&](int start, int end, int step, int* edge, int none) {
    int run = 0;
    bool tolerance = true;
    for (int x = start; step > 0 ? x < end : x > end; x += step) {
      const double m = motion[x];
      if (m > 0) {
        if (run == 0) *edge = x;
        if (++run == kRunBlocks) return;
      } else if (m < 0) {
        if (tolerance) {
          tolerance = false;
        } else {
          run = 0;
        }
      }
    }
    *edge = none;
  };
  search(0, width, 2, &mLeft[y], width);
  search(width - 2, 0, -2, &mRight[y], 0);
  *left = mLeft[y];
  *right = mRight[y];
  // A lone jump of an edge is smoothed with the row pairs above and below (below: last frame).
  if (y > 2 && y < height - 2) {
    if (mLeft[y] > 30 && Median3(mLeft[y - 2], mLeft[y], mLeft[y + 2]) != mLeft[y]) {
      *left = (mLeft[y - 2] + mLeft[y + 2]) / 2;
    }
    if (mRight[y] > 30 && Median3(mRight[y - 2], mRight[y], mRight[y + 2]) != mRight[y]) {
      *right = (mRight[y - 2] + mRight[y + 2]) / 2;
    }
  }
}

void BackgroundReplacer::Replace(uint8_t* frame, int width, int height) {
  const FrameLayout layout = FrameLayoutOf(width, height);
  const uint8_t* scene = mScene.Data();
  const uint8_t* image = mImage.Data();
  auto* motion = reinterpret_cast<double*>(mMotion.Data());
  int threshold = 20;
  const double brighter = EdgeBrightness(frame, width, height) - mSceneBrightness;
  if (brighter > 0) threshold = static_cast<int>(brighter + 20.0);

  for (int y = 2; y < height; y += 2) {
    int left;
    int right;
    FindSpan(y, width, height, &left, &right);
    const int64_t top = static_cast<int64_t>(y) * width;
    const int64_t below = top + width;
    for (int x = 0; x < width; x += 2) {
      const int d1 = Difference(frame, scene, top + x + 1);
      const int d2 = Difference(frame, scene, below + x + 1);
      const int d3 = Difference(frame, scene, top + x);
      const int d4 = Difference(frame, scene, below + x);
      const int64_t u = layout.uOffset + static_cast<int64_t>(y / 2) * layout.chromaWidth + x / 2;
      const int64_t v = u + layout.chromaBytes;
      const int over =
          (d1 >= threshold) + (d2 >= threshold) + (d3 >= threshold) + (d4 >= threshold);
      const bool changed =
          over >= 3 || Difference(frame, scene, v) + Difference(frame, scene, u) >= 10;
      double m = motion[top + x] + (changed ? 1.0 : -2.0);
      const bool inside = left <= x && x <= right;
      const bool near = left - 2 <= x && x <= right + 2;
      if (m < 0 && inside) {
        m = 0;
      } else {
        if (inside) m += 5;
        m = std::clamp(m, -2.0, 1.0);
      }
      motion[top + x] = m;
      if (inside) continue;
      if (!near) {
        for (int64_t at : {top + x, top + x + 1, below + x, below + x + 1, u, v}) {
          frame[at] = image[at];
        }
        continue;
      }
      // The margin: image where the pixel still looks like the scene, chroma blended.
      if (d1 < threshold) {
        for (int64_t at : {top + x, top + x + 1, below + x, below + x + 1}) frame[at] = image[at];
      } else if (d2 < threshold) {
        frame[below + x + 1] = image[below + x + 1];
      }
      frame[u] = static_cast<uint8_t>((image[u] + frame[u]) / 2);
      frame[v] = static_cast<uint8_t>((image[v] + frame[v]) / 2);
    }
  }
}

}  // namespace kro
