// The audio device layer as the exports see it: outputs and inputs named by ids, with "default"
// entries and the "loopback" input.
#pragma once

namespace kro {

class AudioDevice {
 public:
  AudioDevice() = default;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  virtual int OutputGetCount() = 0;
  virtual int OutputSetVolume(int percent) = 0;
  virtual int OutputGetName(int index, char* id, char* name) = 0;
  virtual int OutputStart(const char* id, int rate, int channels) = 0;
  virtual int OutputStop(const char* id) = 0;
  virtual int OutputStopAll() = 0;
  virtual int InputGetCount() = 0;
  virtual int InputSetVolume(int percent) = 0;
  virtual int InputGetName(int index, char* id, char* name) = 0;
  virtual int InputStart(const char* id, int rate, int channels, int echoCancel, int autoGain) = 0;
  virtual int InputStop(const char* id) = 0;
  virtual int InputStopAll() = 0;
  // After the twelve operations, which keep slots 0 to 11. Stops every input and output and
  // terminates the device.
  virtual ~AudioDevice() = default;
};

}  // namespace kro
