// Owners and readers of DirectShow media types. Header-only, so that the test filters that play
// cameras and decoders use the same rules as the sink.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <cstring>
#include <memory>

namespace kro {

// Frees what an AM_MEDIA_TYPE holds (format block, unknown), not the record, and empties it.
inline void FreeMediaTypeContents(AM_MEDIA_TYPE& type) {
  if (type.pbFormat) CoTaskMemFree(type.pbFormat);
  if (type.pUnk) type.pUnk->Release();
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  type.pUnk = nullptr;
}

// Fills dst (whose contents the caller has freed) with a deep copy of src.
inline HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src) {
  *dst = src;
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src.cbFormat != 0 && src.pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
    if (!dst->pbFormat) {
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
    dst->cbFormat = src.cbFormat;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

// A media type record allocated with CoTaskMemAlloc, as enumerators and GetStreamCaps hand out.
struct TaskMemMediaTypeDeleter {
  void operator()(AM_MEDIA_TYPE* type) const {
    FreeMediaTypeContents(*type);
    CoTaskMemFree(type);
  }
};
using UniqueMediaType = std::unique_ptr<AM_MEDIA_TYPE, TaskMemMediaTypeDeleter>;

// A new task-memory copy of src for a caller that frees it; null when memory is short.
inline AM_MEDIA_TYPE* NewTaskMemMediaType(const AM_MEDIA_TYPE& src) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, src))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

// A media type held by value whose contents it owns.
class MediaType {
 public:
  MediaType() = default;
  MediaType(const MediaType&) = delete;
  MediaType& operator=(const MediaType&) = delete;
  ~MediaType() { FreeMediaTypeContents(mType); }

  const AM_MEDIA_TYPE& Get() const { return mType; }
  AM_MEDIA_TYPE* Raw() { return &mType; }
  HRESULT Assign(const AM_MEDIA_TYPE& src) {
    Clear();
    return CopyMediaType(&mType, src);
  }
  void Clear() {
    FreeMediaTypeContents(mType);
    mType = AM_MEDIA_TYPE{};
  }

 private:
  AM_MEDIA_TYPE mType{};
};

// The bitmap header of a VideoInfo or VideoInfo2 format block; null when the type has neither
// or its block is too short for its header.
inline const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& type) {
  if (!type.pbFormat) return nullptr;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
    if (type.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  }
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
    if (type.cbFormat < sizeof(VIDEOINFOHEADER2)) return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  }
  return nullptr;
}

// The frame interval field of the same blocks, null as above.
inline REFERENCE_TIME* VideoAvgTimePerFrame(AM_MEDIA_TYPE& type) {
  if (!VideoBitmapHeader(type)) return nullptr;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
    return &reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
  }
  return &reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat)->AvgTimePerFrame;
}

}  // namespace kro
