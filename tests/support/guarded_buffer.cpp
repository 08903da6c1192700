#include "support/guarded_buffer.h"

#include <stdexcept>

namespace kro::test {

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : mSize(size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  const size_t usable = (size + page - 1) / page * page;
  mBase = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, usable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!mBase) throw std::runtime_error("VirtualAlloc failed");
  DWORD old;
  if (!VirtualProtect(mBase + usable, page, PAGE_NOACCESS, &old)) {
    VirtualFree(mBase, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualProtect failed");
  }
  mData = mBase + usable - size;
  std::memset(mData, fill, size);
}

GuardedBuffer::~GuardedBuffer() {
  VirtualFree(mBase, 0, MEM_RELEASE);
}

}  // namespace kro::test
