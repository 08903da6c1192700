// A byte buffer that grows with realloc and never shrinks, so that a stream of frames of one
// size allocates once.
#pragma once

#include <cstdint>
#include <cstdlib>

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

  size_t LumaBytes() const { return static_cast<size_t>(width) * height; }
  int ChromaWidth() const { return width / 2; }
  int ChromaHeight() const { return height / 2; }
  size_t UOffset() const { return LumaBytes(); }
  size_t VOffset() const {
    return LumaBytes() + static_cast<size_t>(ChromaWidth()) * ChromaHeight();
  }
  size_t FrameBytes() const { return LumaBytes() * 3 / 2; }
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
