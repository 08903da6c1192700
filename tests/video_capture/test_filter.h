// A small filter framework for the test's own DirectShow filters (a virtual camera and a
// stand-in DV decoder): a filter that owns its pins and follows the graph's state changes, and
// an output pin that negotiates an allocator with its peer and delivers samples.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "video_capture/filter_base.h"
#include "video_capture/media_type.h"

namespace kro::test {

class TestFilter;

// COM interfaces declare no virtual destructor; these objects are deleted as their own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// What every pin of the test filters shares: the offered types and the acceptance test.
class TestPin : public PinBase {
 public:
  TestPin(TestFilter& filter, PIN_DIRECTION direction, const wchar_t* name);

  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }

  // The types this pin offers, in order, and whether it takes a type.
  virtual std::vector<const AM_MEDIA_TYPE*> OfferedTypes() = 0;
  virtual bool Accepts(const AM_MEDIA_TYPE& type) = 0;
  // The filter changes state: an output pin commits or decommits its allocator.
  virtual void Active() {}
  virtual void Inactive() {}

  bool Connected() { return IsConnected(); }
  const AM_MEDIA_TYPE& Type() { return mType.Get(); }
};

// Connects to an input pin with one of its offered types (or the one asked for), takes the
// peer's allocator or makes its own, and delivers filled samples.
class TestOutputPin : public TestPin {
 public:
  TestOutputPin(TestFilter& filter, const wchar_t* name);

  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  void Active() override;
  void Inactive() override;

  // Fills one sample of the connection's type; answers the bytes written, or -1 when the
  // stream has ended (Deliver then answers S_FALSE).
  using Fill = std::function<long(BYTE* data, long capacity)>;
  // GetBuffer, Fill and Receive on the calling thread; the peer's answer, or the failure.
  HRESULT Deliver(const Fill& fill);
  // The peer's allocator was ours or the peer's.
  bool UsesPeerAllocator() const { return mPeerAllocator; }

 private:
  ComPtr<IMemInputPin> mInput;
  ComPtr<IMemAllocator> mAllocator;
  bool mPeerAllocator = false;
};

// A filter with a fixed list of pins; Pause from stopped activates them, Stop deactivates them.
class TestFilter : public FilterBase {
 public:
  explicit TestFilter(const CLSID& classId) : FilterBase(classId) {}

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

  // Called after the pins were activated (streaming may begin) and before they are deactivated.
  virtual void OnStreamStart() {}
  virtual void OnStreamStop() {}

 protected:
  ~TestFilter() override = default;
  void AddPin(std::unique_ptr<TestPin> pin) { mPins.push_back(std::move(pin)); }

 private:
  std::vector<std::unique_ptr<TestPin>> mPins;
};

#pragma GCC diagnostic pop

}  // namespace kro::test
