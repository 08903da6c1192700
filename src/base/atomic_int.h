// A 32-bit integer with full-barrier interlocked operations.
#pragma once

#include <atomic>
#include <cstdint>

namespace kro {

class AtomicInt32 {
 public:
  explicit AtomicInt32(int32_t initial = 0) : mValue(initial) {}
  int32_t Value() const { return mValue.load(); }
  int32_t Increment() { return ++mValue; }
  int32_t Decrement() { return --mValue; }
  // True when the value equalled expected and was replaced by newValue.
  bool CompareExchange(int32_t newValue, int32_t expected) {
    return mValue.compare_exchange_strong(expected, newValue);
  }
  // Both return the old value.
  int32_t Add(int32_t amount) { return mValue.fetch_add(amount); }
  int32_t Subtract(int32_t amount) { return mValue.fetch_sub(amount); }

 private:
  std::atomic<int32_t> mValue;
};

}  // namespace kro
