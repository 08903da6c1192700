// Move-only owners of platform resources, so that no code path closes or releases by hand.
#pragma once

#include <windows.h>

#include <utility>

namespace kro {

// Owns one value of a handle type; Traits supplies the invalid value and the close function.
template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : mValue(value) {}
  // The source is left holding the invalid value, so just one of the two owners closes the handle.
  UniqueHandle(UniqueHandle&& other) noexcept : mValue(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  Value Get() const { return mValue; }
  bool Valid() const { return mValue != Traits::Invalid(); }
  explicit operator bool() const { return Valid(); }

  // Gives up ownership without closing; the caller must now close the value.
  Value Release() { return std::exchange(mValue, Traits::Invalid()); }
  void Reset(Value value = Traits::Invalid()) {
    // The new value is stored before the old one is closed, so code that runs during the close
    // already sees the new state. Do not pass the value already owned: it would be closed and
    // kept.
    const Value old = std::exchange(mValue, value);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Value mValue = Traits::Invalid();
};

// Fits calls that report failure with null, such as CreateEvent. INVALID_HANDLE_VALUE from
// CreateFile would count as valid here.
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { CloseHandle(value); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// FreeLibrary gives back one reference, so own only modules obtained with LoadLibrary, not with
// GetModuleHandle.
struct ModuleTraits {
  using Value = HMODULE;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { FreeLibrary(value); }
};
using UniqueModule = UniqueHandle<ModuleTraits>;

// DeleteObject fails for a bitmap still selected into a device context; deselect it first.
struct GdiObjectTraits {
  using Value = HGDIOBJ;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { DeleteObject(value); }
};
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;

struct MemoryDcTraits {
  using Value = HDC;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { DeleteDC(value); }
};
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;

// DestroyWindow works only on the thread that created the window, so the owner must be reset
// there.
struct WindowTraits {
  using Value = HWND;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { DestroyWindow(value); }
};
using UniqueWindow = UniqueHandle<WindowTraits>;

// A device context obtained with GetDC, released to its window.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : mWindow(window), mDc(GetDC(window)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    // ReleaseDC needs the window again and must run on the thread that called GetDC.
    if (mDc) ReleaseDC(mWindow, mDc);
  }
  HDC Get() const { return mDc; }
  explicit operator bool() const { return mDc != nullptr; }

 private:
  HWND mWindow;
  HDC mDc;
};

}  // namespace kro
