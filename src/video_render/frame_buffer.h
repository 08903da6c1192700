// A byte buffer that grows with realloc and never shrinks, so that a stream of frames of one
// size allocates once.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/frame_layout.h"

namespace kro::render {

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  ~FrameBuffer() { std::free(mData); }

  // False when the memory could not be had; the buffer then keeps what it held.
  bool Reserve(size_t bytes) {
    if (bytes <= mCapacity) return true;
    void* grown = std::realloc(mData, bytes);
    if (!grown) return false;
    mData = static_cast<uint8_t*>(grown);
    mCapacity = bytes;
    return true;
  }
  uint8_t* Data() const { return mData; }
  size_t Capacity() const { return mCapacity; }

 private:
  uint8_t* mData = nullptr;
  size_t mCapacity = 0;
};

// Sizes of a tightly packed I420 frame. Chroma planes are (width / 2) x (height / 2); the room
// rounds them up, so that a converter that rounds odd sizes up still reads inside the buffer.
struct I420Size {
  int width = 0;
  int height = 0;

  FrameLayout Layout() const { return FrameLayoutOf(width, height); }
  size_t LumaBytes() const { return static_cast<size_t>(Layout().lumaBytes); }
  int ChromaWidth() const { return Layout().chromaWidth; }
  int ChromaHeight() const { return Layout().chromaHeight; }
  size_t UOffset() const { return static_cast<size_t>(Layout().uOffset); }
  size_t VOffset() const { return static_cast<size_t>(Layout().vOffset); }
  // What a frame of this size holds, and so what may be read from a host's buffer.
  size_t FrameBytes() const { return static_cast<size_t>(Layout().frameBytes); }
  size_t RoomBytes() const {
    return LumaBytes() + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  }
};

// Larger frames than this are refused: their textures could not be made anyway, and the byte
// counts stay far from overflow.
inline constexpr int kMaxFrameSide = 16384;
inline bool IsAcceptableFrameSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

}  // namespace kro::render
