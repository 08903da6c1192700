// A heap buffer of pixels that reports a failed allocation instead of throwing: frame paths
// drop a frame when memory runs out, they never end the host's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kro {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(size_t size) { Resize(size); }

  // Makes the buffer exactly size bytes (contents not kept). False, and an empty buffer, when
  // the memory is not there.
  bool Resize(size_t size) {
    if (size == mSize && mData) return true;
    mData.reset();
    mSize = 0;
    if (size == 0) return true;
    mData.reset(static_cast<uint8_t*>(std::malloc(size)));
    if (!mData) return false;
    mSize = size;
    return true;
  }
  void Free() { Resize(0); }

  uint8_t* Data() { return mData.get(); }
  const uint8_t* Data() const { return mData.get(); }
  size_t Size() const { return mSize; }
  bool Empty() const { return mSize == 0; }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* data) const { std::free(data); }
  };
  std::unique_ptr<uint8_t[], FreeDeleter> mData;
  size_t mSize = 0;  // bytes allocated at mData
};

}  // namespace kro
