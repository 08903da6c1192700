// The one input pin of the camera sink: accepts the formats the frame path converts, proposes
// the requested size, names and raises the camera's streaming thread, and hands every sample of
// a running graph to the filter. Its references are the filter's, as a pin lives inside it.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>

#include "base/com_ptr.h"
#include "video_capture/filter_base.h"
#include "video_capture/media_type.h"

namespace kro {

class CaptureSinkFilter;

// What the connection delivers, as the frame path reads it.
struct SinkFormat {
  int videoType = 0;  // VideoType; 0 while not connected
  int width = 0;
  int height = 0;  // negative for a top-down picture
};

// Whether the sink takes a type, on the type's values alone (no log, no pause): S_OK with
// *format filled when it does, else E_INVALIDARG.
HRESULT ClassifySinkMediaType(const AM_MEDIA_TYPE& type, SinkFormat* format);

// COM interfaces declare no virtual destructor; these objects are deleted as their own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CaptureInputPin final : public PinBase, public IMemInputPin {
 public:
  explicit CaptureInputPin(CaptureSinkFilter& filter);

  // IUnknown: the pin's own identity, the filter's reference count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return PinBase::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return PinBase::Release(); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count,
                                            long* processed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  // The type proposed at position: S_OK, VFW_S_NO_MORE_ITEMS past the last, E_INVALIDARG for a
  // negative position. Proposals carry the requested size and rate.
  HRESULT GetMediaType(int position, MediaType* type);
  // Called by the filter with its receive lock and then its filter lock held.
  void SetRequestedFormat(int width, int height, int fps);
  // The filter stops: pending buffers are released and flushing ends.
  void Inactive();

 private:
  // The pin's own check of a proposed or changed type: logs it, gives YUY2 drivers their pause,
  // and has the next sample raise its thread again.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type, SinkFormat* format);
  void MarkStreamingThread();
  HRESULT AcceptSampleType(IMediaSample* sample);

  CaptureSinkFilter& mSink;
  std::atomic<bool> mThreadNamed{false};   // cleared by every type check or proposal
  std::atomic<bool> mFlushing{false};      // between BeginFlush and EndFlush
  std::atomic<bool> mRuntimeError{false};  // a sample brought a refused type; until stopped

  // Guarded by the filter lock:
  ComPtr<IMemAllocator> mAllocator;
  int mRequestedWidth = 0;  // also held under the receive lock while written
  int mRequestedHeight = 0;
  int mRequestedFps = 30;

  // Written with both locks held (connection, or a type change on the streaming thread), read
  // under the receive lock by the frame delivery.
  SinkFormat mFormat;
};
#pragma GCC diagnostic pop

}  // namespace kro
