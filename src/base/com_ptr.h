// Owners for COM objects: one smart pointer, one shared base that counts references, the
// QueryInterface of an object that offers a single interface, and a thread's apartment.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <utility>

namespace kro {

// Holds one reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComPtr Adopt(T* raw) {
    ComPtr result;
    result.mRaw = raw;
    return result;
  }
  // Adds a reference of its own.
  static ComPtr Share(T* raw) {
    if (raw) raw->AddRef();
    return Adopt(raw);
  }
  ComPtr(const ComPtr& other) : mRaw(other.mRaw) {
    if (mRaw) mRaw->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : mRaw(std::exchange(other.mRaw, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(mRaw, other.mRaw);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return mRaw; }
  T* operator->() const { return mRaw; }
  explicit operator bool() const { return mRaw != nullptr; }

  // For out-parameters: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &mRaw;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Detach() { return std::exchange(mRaw, nullptr); }
  void Reset() {
    if (T* old = std::exchange(mRaw, nullptr)) old->Release();
  }
  // Releases the held reference and answers the count that Release returned (0 when empty).
  ULONG ResetAndCount() {
    T* old = std::exchange(mRaw, nullptr);
    return old ? old->Release() : 0;
  }

  template <typename U>
  HRESULT As(ComPtr<U>* out) const {
    return mRaw ? mRaw->QueryInterface(__uuidof(U), out->PutVoid()) : E_POINTER;
  }

 private:
  T* mRaw = nullptr;
};

// The reference count of the library's own COM objects. Deriving classes implement
// QueryInterface and forward AddRef and Release here.
class ComRefCount {
 public:
  ComRefCount() = default;
  ComRefCount(const ComRefCount&) = delete;
  ComRefCount& operator=(const ComRefCount&) = delete;
  virtual ~ComRefCount() = default;

  ULONG AddRefImpl() { return ++mCount; }
  ULONG ReleaseImpl() {
    const ULONG left = --mCount;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> mCount{1};
};

// QueryInterface for an object that offers Interface and IUnknown only: self with an added
// reference for those two, E_NOINTERFACE and a cleared out for any other.
template <typename Interface>
HRESULT QuerySingleInterface(Interface* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (!IsEqualIID(iid, __uuidof(IUnknown)) && !IsEqualIID(iid, __uuidof(Interface))) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  self->AddRef();
  *out = self;
  return S_OK;
}

// CoInitializeEx for the multithreaded apartment, undone at the end only when it succeeded.
class ComInitScope {
 public:
  ComInitScope() : mResult(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComInitScope(const ComInitScope&) = delete;
  ComInitScope& operator=(const ComInitScope&) = delete;
  ~ComInitScope() {
    if (SUCCEEDED(mResult)) CoUninitialize();
  }
  bool Succeeded() const { return SUCCEEDED(mResult); }

 private:
  HRESULT mResult;
};

}  // namespace kro
