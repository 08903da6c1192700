// A device enumerator of the test's own that the library's Core Audio code gets in place of the
// system's (registered with CoRegisterClassObject): it forwards to the real endpoints and lets a
// test choose the formats the engine accepts and fail the Nth platform call.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kro::test {

struct EnumeratorScript {
  // 0: every format the real engine takes; otherwise only this rate (in both channel counts).
  std::atomic<uint32_t> onlyRate{0};
  // The call number (from 1) that fails with E_FAIL; 0 fails none. Calls counts every call.
  std::atomic<int> failCall{0};
  std::atomic<int> calls{0};
  // The call number (from 1) that waits until Release(); 0 holds none. Held tells it is waiting.
  std::atomic<int> holdCall{0};
  // When set, the first call of a thread that has made none before waits until Release(): a
  // stream thread's first engine call, and not a late one of a thread given up before it.
  std::atomic<bool> holdNewThread{false};
  std::atomic<bool> held{false};
  void Release();
  void WaitIfHeld(int call);
  // Waits here until Release(), showing held meanwhile.
  void Hold();
  // When set, the next packet a capture stream takes waits until Release(), as a capture thread
  // that the scheduler leaves between its stop check and its hand-up would.
  std::atomic<bool> holdCapturePacket{false};
  // Packets the capture streams have given back so far (each after its hand-up).
  std::atomic<int> returnedPackets{0};
  // When set, the next mix-format query waits until Release(); it then answers mixRate, when
  // not 0, in place of the engine's rate.
  std::atomic<bool> holdMixFormat{false};
  std::atomic<uint32_t> mixRate{0};
  // Streams set up (IAudioClient::Initialize calls) so far.
  std::atomic<int> initializeCalls{0};
  // Live objects of the stand-in, so that a test can see that every reference came back.
  std::atomic<int> liveObjects{0};
  // The endpoint volume every capture endpoint shows (the real one cannot be set here).
  std::atomic<float> microphoneLevel{0.5f};
  std::atomic<bool> microphoneMute{false};

  // The friendly name every endpoint shows (empty: its real one).
  void SetFriendlyName(const std::wstring& name);
  std::wstring FriendlyName();
  // An endpoint that the enumerator lists as unplugged (empty: none).
  void SetUnplugged(const std::wstring& id);
  std::wstring Unplugged();
  // Delivers a state change to every registered notification client.
  void NotifyStateChanged(const std::wstring& id, DWORD state);
  // Delivers a new default endpoint to every registered notification client.
  void NotifyDefaultChanged(EDataFlow flow, ERole role, const std::wstring& id);
  int RegisteredClients();
  // The registered clients as they are now, for deliveries that do not hold the list.
  std::vector<IMMNotificationClient*> Clients();
  // Frames handed to the render streams of the endpoint with that id so far.
  int64_t FedFrames(const std::wstring& id);
  void AddFedFrames(const std::wstring& id, UINT32 frames);

  std::mutex mutex;
  std::wstring unplugged;                       // guarded by mutex
  std::wstring friendlyName;                    // guarded by mutex
  std::vector<IMMNotificationClient*> clients;  // guarded by mutex
  std::map<std::wstring, int64_t> fed;          // guarded by mutex
  HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

EnumeratorScript& Script();

// Registers the stand-in for the calling process until the scope ends.
class ScriptedEnumerator {
 public:
  ScriptedEnumerator();
  ScriptedEnumerator(const ScriptedEnumerator&) = delete;
  ScriptedEnumerator& operator=(const ScriptedEnumerator&) = delete;
  ~ScriptedEnumerator();
  bool Registered() const { return mCookie != 0; }

 private:
  DWORD mCookie = 0;
};

}  // namespace kro::test
