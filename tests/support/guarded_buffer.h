// A buffer that ends right before a no-access page, so that reading or writing one byte past
// its end faults at once instead of corrupting a neighbour silently.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kro::test {

class GuardedBuffer {
 public:
  // size bytes, filled with fill; size 0 gives a valid pointer right at the guard page.
  explicit GuardedBuffer(size_t size, uint8_t fill = 0);
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer();

  uint8_t* Data() { return mData; }
  const uint8_t* Data() const { return mData; }
  size_t Size() const { return mSize; }
  // Copies bytes in, for buffers made to hold exactly a given picture.
  void Assign(const void* bytes) { std::memcpy(mData, bytes, mSize); }

 private:
  uint8_t* mBase = nullptr;  // the VirtualAlloc reservation
  uint8_t* mData = nullptr;
  size_t mSize = 0;
};

}  // namespace kro::test
