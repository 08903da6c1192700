// The COM enumerators that pins and filters hand out (IEnumPins, IEnumMediaTypes), over a
// function that makes the item at an index. Header-only, shared with the test filters.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <new>
#include <utility>

#include "base/com_ptr.h"

namespace kro {

// ItemAt(index, out) answers false past the end; with a non-null out it stores a new item that
// the enumerator's caller owns (an added reference, or a task-memory media type). The function
// keeps alive whatever it reads from.
// COM interfaces declare no virtual destructor; these objects are deleted as their own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename EnumInterface, typename Item>
class IndexEnumerator final : public EnumInterface, public ComRefCount {
 public:
  using ItemAt = std::function<bool(ULONG index, Item* out)>;

  static HRESULT Create(ItemAt itemAt, ULONG position, EnumInterface** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) IndexEnumerator(std::move(itemAt), position);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QuerySingleInterface<EnumInterface>(this, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
    if (!items || (count != 1 && !fetched)) return E_POINTER;
    ULONG done = 0;
    while (done < count && mItemAt(mPosition, &items[done])) {
      ++done;
      ++mPosition;
    }
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    while (count > 0 && mItemAt(mPosition, nullptr)) {
      ++mPosition;
      --count;
    }
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    mPosition = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(EnumInterface** out) override {
    return Create(mItemAt, mPosition, out);
  }

 private:
  IndexEnumerator(ItemAt itemAt, ULONG position)
      : mItemAt(std::move(itemAt)), mPosition(position) {}

  ItemAt mItemAt;
  ULONG mPosition;  // used by the one thread that owns this enumerator, as COM enumerators are
};
#pragma GCC diagnostic pop

using PinEnumerator = IndexEnumerator<IEnumPins, IPin*>;
using MediaTypeEnumerator = IndexEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*>;

}  // namespace kro
