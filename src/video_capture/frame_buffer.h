// A frame-sized byte buffer that grows and shrinks with realloc and never throws, for the
// camera's streaming thread.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace kro {

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  ~FrameBuffer() { std::free(mData); }

  uint8_t* Data() const { return mData; }
  int Size() const { return mSize; }
  // False, with the buffer freed and its size 0, when memory is short; the next call tries again.
  bool Resize(int bytes) {
    if (bytes == mSize) return mData != nullptr || bytes == 0;
    void* grown = bytes > 0 ? std::realloc(mData, static_cast<size_t>(bytes)) : nullptr;
    if (!grown) {
      Free();
      return bytes == 0;
    }
    mData = static_cast<uint8_t*>(grown);
    mSize = bytes;
    return true;
  }
  void Free() {
    std::free(mData);
    mData = nullptr;
    mSize = 0;
  }

 private:
  uint8_t* mData = nullptr;
  int mSize = 0;
};

}  // namespace kro
