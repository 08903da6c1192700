/*
 * kro.h - the interface of kro.dll, a media-device library for Windows calling applications.
 *
 * Plain C (C99 and C++). Every function is exported undecorated with the cdecl convention.
 *
 * General rules
 * - Results: 0 means success and -1 failure, unless a function says otherwise. Counts and sizes
 *   are returned as values. No function throws; a failure is logged through the log callback.
 * - Ids are NUL-terminated UTF-8 texts of at most 511 bytes. An id of 512 bytes or more is
 *   refused like a null one. Id and name buffers handed to the library hold 512 bytes.
 * - A frame is a tightly packed I420 image in one buffer: width x height luma bytes, then the U
 *   and then the V plane of (width / 2) x (height / 2) bytes each. Sizes travel as int pointers
 *   that a callback may change.
 * - PCM blocks are interleaved signed 16-bit samples; the library's devices use 10 ms blocks.
 * - Lifetime: call Kro_AudioInitialize and Kro_VideoInitialize before the device functions, and
 *   Kro_AudioTerminate and Kro_VideoTerminate before unloading the library. The initialise,
 *   terminate and set-listener functions are called from one thread at a time, never while
 *   frames or blocks are being pushed, and never from a callback or listener (terminating
 *   waits for the device threads that run those). Calls that start, stop or configure the
 *   sources of one capture module are made one at a time; render calls may come from several
 *   threads at once (see the rendering section). An unload without the terminates leaves the
 *   library loaded, its devices running, until the process ends: each initialised side holds a
 *   reference to the library until its terminate (for the system's threads that call in, such
 *   as a camera's streaming thread), and every thread the library starts holds one while it
 *   runs.
 * - Threads: callbacks, listeners and the log callback run on the library's device threads
 *   (audio, camera streaming, screen capture, render, audio endpoint notifications) and on the
 *   host threads that push media or make requests. They may run concurrently.
 * - What listeners and callbacks may call (the one rule for all of them):
 *   - A listener may call every function except the initialise, terminate and set-listener
 *     functions. The library raises an event only when it holds none of its callback-list,
 *     started-device and renderer locks (the renderer registry's, a renderer's, the shared
 *     surface device's): an event that comes up while a thread runs callbacks is raised once
 *     that thread has left the outermost callback list it was in, and one that comes up in a
 *     draw, a surface query or a render thread's pass once that has let go of its locks. So the
 *     listeners of the render events (26 to 29, 31, 32) may make render calls, on the renderer
 *     that raised the event and on others. The exception is an event
 *     that a callback raises itself with a function that answers the listener's result (the
 *     audio requests, Kro_VideoCaptureRequestStop, Kro_OnVideoErrorOccurred): that listener
 *     runs inside the callback and keeps the callback's rules.
 *   - Capture, render, audio input and audio output callbacks run while their list is held
 *     shared, and a host thread adding or removing a callback waits for every walk of that list
 *     while new walks queue behind it. So that no two threads can wait for each other through
 *     the lists, the lists come in one order: audio output, audio input, video capture, video
 *     render. A callback may call what a listener may, except that it pushes into, and adds and
 *     removes callbacks of, only the lists after its own: a producer may push into
 *     Kro_OnAudioInput, an input callback into Kro_OnVideoCapture or Kro_OnVideoRender, a capture
 *     callback into Kro_OnVideoRender, a render callback into none; the render calls that add,
 *     remove or replace channels (Kro_VideoRenderAdd, Remove, RemoveAll, Replace,
 *     Kro_D3DSurfaceAdd) count as changes of the render list. Otherwise two callbacks of
 *     different lists would wait for each other, or a walk for itself. The did-stop functions
 *     are no pushes: their ends wait for the walk (below). A render callback also starts and
 *     stops no renderers (Kro_VideoRenderStart, Stop, Kro_D3DSurfaceStart), which wait for each
 *     other; it may move, mirror, rotate and set effects of channels. A remove returns only once
 *     no call of that list is running, so the host may free its user context as soon as the
 *     remove function returns.
 *   - The playout filter runs after mixing with no list held. It may call what a listener may,
 *     except Kro_OnAudioOutput.
 *   - The log callback may be entered while the library holds any of its locks and must not
 *     call into the library.
 *   - Nothing that a callback may call waits for a thread that may need the caller's list, and
 *     every device thread may (its callbacks and listeners push into any entry point). The end
 *     of another stream that a callback reports (Kro_OnVideoCaptureDidStop,
 *     Kro_OnAudioInputDidStop) goes through its list once the thread has left its outermost
 *     list. A stop of another source made inside any callback, or on a device thread (an audio
 *     stream, screen, window, camera or render thread: by a listener there), waits for none of
 *     the source's threads: it answers at once and the source ends its stream after its last
 *     frame or block, as noted beside each stop; an input's end-of-stream block goes up once the
 *     calling thread has left the lists it walks. A start made there waits only for its own new
 *     stream: a Core Audio or "loopback" start up to 1 s; a waveform start made on the device's
 *     thread is armed at once, and one made on another thread waits up to 10 s for the device's
 *     thread (which the list the caller walks may hold up, so it may then answer -1). One call
 *     waits for a thread that may be the host's and is named beside it: a window's snapshot.
 *   - A start or stop made on a source's own thread (from its callbacks, or a listener of its
 *     events) never waits for that thread: it answers at once, as noted beside each function.
 *     A render call made on a device thread or inside any callback never waits for a render
 *     thread (see Kro_VideoRenderStop).
 *   - Handing a call to another thread and waiting for it counts as making it: what a listener or
 *     callback may not call, it may not wait for either.
 */
#ifndef KRO_KRO_H
#define KRO_KRO_H

#include <stdint.h>

#ifdef KRO_BUILDING_LIBRARY
#define KRO_API __declspec(dllexport)
#else
#define KRO_API __declspec(dllimport)
#endif

#if defined(_M_IX86) || defined(__i386__)
#define KRO_CALL __cdecl
#else
#define KRO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Constants
 */

/* Log levels of the log callback. */
enum KroLogLevel { KRO_LOG_DEBUG = 0, KRO_LOG_INFO = 1, KRO_LOG_WARNING = 2, KRO_LOG_ERROR = 3 };

/* Listener events. The JSON text of each is shown with the printf format that builds it; %s is
 * the id (or path) escaped for JSON, except for KRO_EVENT_VIDEO_ERROR whose text is passed as it
 * is. Audio events (below 20) go to the audio listener, video events to the video listener.
 * "Window" is the renderer's window key printed as a long integer, which holds 32 bits: on the
 * 64-bit build a key above them arrives cut to its low 32 bits (0x14000e040 as 1073799232). */
enum KroEvent {
  /* {"AudioInput":"%s","SamplingRate":%d,"ChannelNumber":%d,"AcousticEchoCancel":%d,
   *  "AutoGainControl":%d}: Kro_AudioInputRequestStart for an input that is not running. */
  KRO_EVENT_AUDIO_INPUT_REQUEST_START = 1,
  /* {"AudioInput":"%s"}: Kro_AudioInputRequestStop for a running input. */
  KRO_EVENT_AUDIO_INPUT_REQUEST_STOP = 2,
  /* {"AudioInput":"%s","SamplingRate":%d,"ChannelNumber":%d}: first block of an input. */
  KRO_EVENT_AUDIO_INPUT_STARTED = 3,
  /* {"AudioOutput":"%s","SamplingRate":%d,"ChannelNumber":%d}: Kro_AudioOutputRequestStart for
   * an output that is not running. */
  KRO_EVENT_AUDIO_OUTPUT_REQUEST_START = 4,
  /* {"AudioOutput":"%s"}: Kro_AudioOutputRequestStop for a running output. */
  KRO_EVENT_AUDIO_OUTPUT_REQUEST_STOP = 5,
  /* {"AudioOutput":"%s","SamplingRate":%d,"ChannelNumber":%d}: first playout request of an
   * output. */
  KRO_EVENT_AUDIO_OUTPUT_STARTED = 6,
  /* {"AudioOutput":"%s","State":%d}: a speaker endpoint changed state (Core Audio device, for an
   * output started by id; state 1 active, 2 disabled, 3 not present, 4 unplugged). It arrives
   * on a thread of the device, in the order of the changes, so the listener may stop or restart
   * that output there. */
  KRO_EVENT_AUDIO_OUTPUT_CHANGED = 8,
  /* {"Capture":"%s","Width":%d,"Height":%d,"FrameRate":%d}: Kro_VideoCaptureRequestStart for a
   * capture that is not running. */
  KRO_EVENT_VIDEO_CAPTURE_REQUEST_START = 20,
  /* {"Capture":"%s"}: Kro_VideoCaptureRequestStop for a running capture. */
  KRO_EVENT_VIDEO_CAPTURE_REQUEST_STOP = 21,
  /* {"Capture":"%s","Face":%d,"Width":%d,"Height":%d,"Angle":%d}: first frame of a capture. */
  KRO_EVENT_VIDEO_CAPTURE_STARTED = 22,
  /* {"Render":"%s","SourceType":%d,"Width":%d,"Height":%d}: a stream needs a renderer (the first
   * frame of a render id found no render callback), or Kro_VideoRenderRequestAdd. */
  KRO_EVENT_VIDEO_RENDER_REQUEST_ADD = 25,
  /* {"Render":"%s","SourceType":%d,"Window":%ld,"Width":%d,"Height":%d}: the first frame reached
   * a render channel. Raised on the pushing thread, once it has left its callback lists. The
   * frame waits until this event's listener has returned (frames of the id pushed meanwhile are
   * dropped), so it comes before the channel's 27 and 28. */
  KRO_EVENT_VIDEO_RENDER_RECEIVED = 26,
  /* As 26: a channel was drawn for the first time. Raised on the render thread (in surface mode
   * on the thread that draws). */
  KRO_EVENT_VIDEO_RENDER_STARTED = 27,
  /* As 26: the drawn size of a channel changed. Raised on the render thread. */
  KRO_EVENT_VIDEO_RENDER_RESIZED = 28,
  /* {"Render":"%s","SourceType":%d,"Window":%ld}: the end of a stream reached a render channel;
   * the host may remove it. Raised once by each renderer showing the stream, on the thread that
   * ended it (for a capture, the one that stops it), with SourceType -1: the stream is gone. */
  KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE = 29,
  /* {"Capture":"%s","Width":%d,"Height":%d,"FrameRate":%d}: Kro_VideoCaptureRequestChange, or a
   * start request for a running capture. */
  KRO_EVENT_VIDEO_CAPTURE_REQUEST_CHANGE = 30,
  /* {"VideoError":"%s"}: Kro_OnVideoErrorOccurred; the renderers report their failures so. */
  KRO_EVENT_VIDEO_ERROR = 31,
  /* {"Render":"%s","SourceType":%d,"Window":%ld,"Matching":%d}: a match action completed. */
  KRO_EVENT_VIDEO_RENDER_MATCHED = 32,
  /* {"Capture":"%s","Exposure":%d,"Brightness":%d,"Backlot":%d}: brightness report of the
   * capture effects; Exposure is -1 and Backlot 0. */
  KRO_EVENT_VIDEO_CAPTURE_STATUS = 33,
  /* {"File":"%s","Width":%d,"Height":%d}: a snapshot was attempted. */
  KRO_EVENT_VIDEO_SNAPSHOT_DONE = 34
};

/* Window messages posted to a listener window: WPARAM is the event code, LPARAM points at the
 * library's copy of the JSON text, valid for at least 5 seconds, also when the library is
 * unloaded meanwhile: so each unload leaves the texts it posted in its last 5 seconds in the
 * process heap for good (each its length and a heap block's overhead). Events 31, 32 and 34 are
 * never posted, and a text that fails its format check is neither posted nor passed on; one that
 * finds no memory for its copy is not posted, and still passed on. */
#define KRO_AUDIO_EVENT_MESSAGE 0x8082
#define KRO_VIDEO_EVENT_MESSAGE 0x808C

/* Pixel formats of the image functions. */
enum KroVideoType {
  KRO_VIDEO_I420 = 1,
  KRO_VIDEO_YV12 = 2, /* planar Y, then V, then U */
  KRO_VIDEO_RGB24 = 3,
  KRO_VIDEO_ABGR = 4,
  KRO_VIDEO_ARGB = 5,
  KRO_VIDEO_ARGB4444 = 6,
  KRO_VIDEO_RGB565 = 7,
  KRO_VIDEO_ARGB1555 = 8,
  KRO_VIDEO_YUY2 = 9,
  KRO_VIDEO_YV12_SAME = 10, /* a second number for the YV12 layout */
  KRO_VIDEO_UYVY = 11,
  KRO_VIDEO_MJPG = 12,
  KRO_VIDEO_NV21 = 13,
  KRO_VIDEO_NV12 = 14,
  KRO_VIDEO_BGRA = 15
};

/* Flags of Kro_VideoCaptureEffect. The word is replaced whole by every call (except
 * KRO_EFFECT_PANORAMA), so a call meant for the screen and window modules switches off the frame
 * effects whose bits it does not carry. */
enum KroCaptureEffect {
  KRO_EFFECT_AUTO_EXPOSURE = 0x2,
  KRO_EFFECT_HISTOGRAM_STRETCH = 0x4,
  KRO_EFFECT_SKIN_SMOOTHING = 0x8, /* frames with face 1 only */
  KRO_EFFECT_BACKGROUND = 0x10,    /* background replacement; text {"image":path,...} */
  KRO_EFFECT_PANORAMA = 0x20,      /* exactly this value: the capture-side panorama view */
  KRO_EFFECT_BRIGHTNESS = 0x80,    /* brightness reports, event 33 */
  KRO_EFFECT_DESKTOPS = 0x100,     /* pass flags and text to the window and screen modules */
  KRO_EFFECT_SCREENS = 0x200,      /* pass them to the screen module */
  KRO_EFFECT_WINDOWS = 0x400       /* pass them to the window module */
};

/* Encoded-frame flags of KroEncodedFrameInfo. */
#define KRO_FRAME_KEY 0x1000000
#define KRO_FRAME_LAST_UNIT 0x10000

/* ---------------------------------------------------------------------------------------------
 * Types
 */

/* A listener: event code, JSON text and its length without the NUL. The text is valid only
 * during the call. The result is returned by the request functions that raised the event. */
typedef int(KRO_CALL* KroEventListener)(int event, const char* json, int length);

/* The host's log callback: level and finished text (no trailing newline, valid only during the
 * call). It may be entered by several threads at once and must not call into the library. */
typedef void(KRO_CALL* KroLogCallback)(int level, const char* text);

/* Passed instead of null with an encoded frame; the library reads neither field. */
typedef struct KroEncodedFrameInfo {
  int flags;  /* KRO_FRAME_KEY, KRO_FRAME_LAST_UNIT */
  int length; /* bytes of encoded data */
} KroEncodedFrameInfo;

/* A captured frame. face 1 marks a user-facing source (rendered mirrored, skin smoothing applies);
 * angle is the frame's clockwise rotation in degrees. The callback may change *width and *height
 * (having rewritten data accordingly) or set either to 0 or less to drop the frame, which also
 * skips the remaining callbacks. info is null for raw I420 data. The result is ignored. */
typedef int(KRO_CALL* KroVideoCaptureCallback)(void* user, const char* id, int face, int timestamp,
                                               int angle, int* width, int* height, uint8_t* data,
                                               KroEncodedFrameInfo* info);

/* A captured audio block. Every callback of one block gets the same id, also when one of them
 * stops or restarts the input. micLevel points at the current microphone level, or is null when
 * the source has none; a callback may write a new level (0 asks for no change), which the device
 * applies under automatic gain control. A block with rate 0, channels 0, pcm null and bytes 0
 * marks the end of the input's stream. The result is ignored. */
typedef int(KRO_CALL* KroAudioInputCallback)(void* user, const char* id, int rate, int channels,
                                             int16_t* pcm, int bytes, int* micLevel,
                                             int playDelayMs, int recDelayMs, int clockDrift);

/* A playout producer: writes up to bytes bytes of PCM into buffer and returns how many it wrote
 * (0 or less: nothing). The producers and the filter of one request get the same id, also when
 * one of them stops or restarts the output. The producers' outputs are mixed with saturation. */
typedef int(KRO_CALL* KroAudioOutputCallback)(void* user, const char* id, int rate, int channels,
                                              int16_t* buffer, int bytes);

/* A frame to be shown. sourceType is 1 for captured streams; mirror 1 asks for a mirrored view.
 * A null data pointer (with null size pointers) ends the stream of that id. Returns the number
 * of consumers that took the frame. */
typedef int(KRO_CALL* KroVideoRenderCallback)(void* user, const char* id, int sourceType, int angle,
                                              int mirror, int* width, int* height, uint8_t* data,
                                              int timestamp);

/* Sees every mixed playout buffer and may change it in place. */
typedef void(KRO_CALL* KroAudioOutputFilter)(const char* id, int rate, int channels,
                                             int16_t* buffer, int bytes);

/* The record of Kro_GetCursor. */
typedef struct KroCursorInfo {
  int32_t handle; /* in and out: 0 asks for the current system cursor */
  int32_t x, y;   /* screen position of the pointer */
  int32_t width, height;
  int32_t hotX, hotY;
} KroCursorInfo;

/* ---------------------------------------------------------------------------------------------
 * Lifecycle, listeners, log and version
 */

/* Creates the audio device layer (once) and routes audio events through the library's
 * dispatcher. listener is a window handle (events are posted to it as KRO_AUDIO_EVENT_MESSAGE),
 * a KroEventListener, or null (events are only logged). A window given after a function, or the
 * reverse, keeps both. Returns 0. */
KRO_API int KRO_CALL Kro_AudioInitialize(void* listener);
/* Stops every input and output, deletes the audio device layer and clears the audio listeners.
 * Returns 0. */
KRO_API int KRO_CALL Kro_AudioTerminate(void);
/* Creates the camera, screen and window modules and the renderer registry (each once); the
 * listener argument is as for Kro_AudioInitialize, with KRO_VIDEO_EVENT_MESSAGE. Returns 0. */
KRO_API int KRO_CALL Kro_VideoInitialize(void* listener);
/* Stops and deletes the capture modules and every renderer, waits for every render thread
 * (also those of renderers that a render thread deleted) and releases the shared off-screen
 * device. Returns 0. */
KRO_API int KRO_CALL Kro_VideoTerminate(void);
/* Replaces the audio event route by fn (null silences audio events): events then reach fn
 * directly, without logging, history or window messages. Returns 0. */
KRO_API int KRO_CALL Kro_AudioSetListener(KroEventListener fn);
/* As Kro_AudioSetListener, for video events. Returns 0. */
KRO_API int KRO_CALL Kro_VideoSetListener(KroEventListener fn);
/* Installs the log callback (null removes it); every log line reaches it on the thread that
 * wrote it. Lines also go to the debugger output. Returns 0. */
KRO_API int KRO_CALL Kro_LogSetCallback(KroLogCallback fn);
/* The library's version text, static. */
KRO_API const char* KRO_CALL Kro_GetVersion(void);
/* The API level, 2. */
KRO_API int KRO_CALL Kro_GetApiLevel(void);

/* ---------------------------------------------------------------------------------------------
 * Callbacks. Each add returns 0; the same user and function may be added several times and run
 * in the order of registration. A null function is not added: -1 ("null param"). A remove drops
 * every entry of that user (null included) and returns 0 once no callback of that list is
 * running.
 */

KRO_API int KRO_CALL Kro_VideoCaptureAddCallback(void* user, KroVideoCaptureCallback fn);
KRO_API int KRO_CALL Kro_VideoCaptureRemoveCallback(void* user);
KRO_API int KRO_CALL Kro_AudioOutputAddCallback(void* user, KroAudioOutputCallback fn);
KRO_API int KRO_CALL Kro_AudioOutputRemoveCallback(void* user);
KRO_API int KRO_CALL Kro_AudioInputAddCallback(void* user, KroAudioInputCallback fn);
KRO_API int KRO_CALL Kro_AudioInputRemoveCallback(void* user);
KRO_API int KRO_CALL Kro_VideoRenderAddCallback(void* user, KroVideoRenderCallback fn);
KRO_API int KRO_CALL Kro_VideoRenderRemoveCallback(void* user);
/* Installs the one playout filter of the process (null removes it); returns fn. */
KRO_API KroAudioOutputFilter KRO_CALL Kro_AudioOutputSetFilter(KroAudioOutputFilter fn);

/* ---------------------------------------------------------------------------------------------
 * Frame entry points. Every captured block and frame and every playout request of the process
 * passes here, from the library's own devices or from the host. They run on the calling thread.
 */

/* Hands a captured block to the input callbacks. The first valid block of an id raises event 3.
 * Blocks of more than two channels are reduced in place to channel 0. Answers -1, handing
 * nothing on, for an empty id and for what is neither a block (rate and channels above 0, pcm
 * not null, bytes 0 or more) nor the end-of-stream block (all four 0 or null). */
KRO_API int KRO_CALL Kro_OnAudioInput(const char* id, int rate, int channels, int16_t* pcm,
                                      int bytes, int* micLevel, int playDelayMs, int recDelayMs,
                                      int clockDrift);
/* Fills buffer with bytes bytes: zeroed, the producers mixed in with saturation, then the filter.
 * The first request of an id raises event 6. Returns 0, or -1 for a refused request. */
KRO_API int KRO_CALL Kro_OnAudioOutput(const char* id, int rate, int channels, int16_t* buffer,
                                       int bytes);
/* Ends an input: a running id gets one end-of-stream block and its next block raises event 3.
 * Called inside a callback (of any list) the block goes up once that thread has left its
 * outermost callback list, and not at all when the id has started again by then. */
KRO_API int KRO_CALL Kro_OnAudioInputDidStop(const char* id);
/* Ends an output: its next request raises event 6 again. */
KRO_API int KRO_CALL Kro_OnAudioOutputDidStop(const char* id);
/* Hands a captured frame to the capture effects and callbacks, then (raw frames only) on to
 * Kro_OnVideoRender with source type 1. The first frame of an id raises event 22. A null pointer,
 * an empty id, a side of 0 or less, or more than 0x1FFFFFFF pixels refuses the frame (-1, "invalid
 * capture data"); Kro_OnVideoRender refuses such sizes likewise ("invalid render data"). */
KRO_API int KRO_CALL Kro_OnVideoCapture(const char* id, int face, int timestamp, int angle,
                                        int* width, int* height, uint8_t* data,
                                        KroEncodedFrameInfo* info);
/* Hands a frame to the render callbacks (the library's renderers among them), after the panorama
 * view and a pending snapshot of that id. Null data ends the stream. When nobody took the first
 * frame of an id, event 25 asks for a renderer. Returns how many consumers took the frame, or -1
 * for a refused frame. */
KRO_API int KRO_CALL Kro_OnVideoRender(const char* id, int sourceType, int angle, int mirror,
                                       int* width, int* height, uint8_t* data, int timestamp);
/* Ends a capture: a running id sends the end of stream on to the renderers. Called inside a
 * callback (of any list) the end goes on once that thread has left its outermost callback list,
 * and not at all when the id has started again by then. */
KRO_API int KRO_CALL Kro_OnVideoCaptureDidStop(const char* id);
/* Reports a video error (printf-style, at most 511 characters) as event 31, or to the log
 * callback at error level when there is no video listener. Returns the listener's result, else
 * 0. */
KRO_API int KRO_CALL Kro_OnVideoErrorOccurred(const char* format, ...);

/* ---------------------------------------------------------------------------------------------
 * Requests: they only raise listener events (no device work). The start forms answer true (1)
 * when the id already runs (no event), false when it does not run and there is no listener,
 * otherwise the listener's result. The stop forms answer false when the id does not run (no
 * event), true when it runs and there is no listener, otherwise the listener's result. While the
 * library's own dispatcher listens (after Kro_AudioInitialize or Kro_VideoInitialize), that is
 * the host's listener function's result, or 1 when only a window or nobody receives the event.
 * An id runs once its first block or frame has arrived: a request made right after a start, before
 * that, is answered as for an id that does not run.
 * A null id, or one of 512 bytes or more, answers false ("invalid id") and raises nothing.
 */

KRO_API int KRO_CALL Kro_AudioInputRequestStart(const char* id, int rate, int channels,
                                                int echoCancel, int autoGain);
KRO_API int KRO_CALL Kro_AudioInputRequestStop(const char* id);
KRO_API int KRO_CALL Kro_AudioOutputRequestStart(const char* id, int rate, int channels);
KRO_API int KRO_CALL Kro_AudioOutputRequestStop(const char* id);
/* Event 20, or event 30 when the capture already runs. Returns 0. */
KRO_API int KRO_CALL Kro_VideoCaptureRequestStart(const char* id, int width, int height, int fps);
KRO_API int KRO_CALL Kro_VideoCaptureRequestStop(const char* id);
/* Event 30, always. Returns 0. */
KRO_API int KRO_CALL Kro_VideoCaptureRequestChange(const char* id, int width, int height, int fps);
/* Event 25, always. Returns 0. */
KRO_API int KRO_CALL Kro_VideoRenderRequestAdd(const char* renderId, int sourceType, int width,
                                               int height);

/* ---------------------------------------------------------------------------------------------
 * Audio devices. Index 0 of each list is "default" (the system's default device); with
 * KRO_ENABLE_WINDOWS_CORE_AUDIO=true in the environment, input index 1 is "loopback", what the
 * computer plays. "default" and "loopback" are recognised in any letter case. One output and one
 * device input run at a time; the loopback may run beside an input. Starts made at once set the
 * device up one after the other: a start waits for another's set-up under way, which waits for no
 * thread. Without Kro_AudioInitialize the counts answer 0 and the rest -1 ("audio not
 * initialized"); a device count that the platform refuses answers -1.
 */

KRO_API int KRO_CALL Kro_AudioOutputGetCount(void);
/* Fills id and name (512 bytes each, cleared first) for the entry at index. */
KRO_API int KRO_CALL Kro_AudioOutputGetName(int index, char* id, char* name);
/* Starts playout on the output id; blocks are pulled through Kro_OnAudioOutput. rate and channels
 * are accepted and not used: the device chooses its format. One output is started at a time; a
 * start that the device fails once the output is set up answers -1 and the output stays recorded
 * as started until Kro_AudioOutputStop, so a further start answers -1 until then.
 * Waveform device: a start from a host thread waits up to 10 s for the device's thread to take
 * it (a stop made meanwhile overtakes it, and it then answers -1); a start made on that thread
 * (from an input or output callback, or from the audio listener on the events those calls raise)
 * is armed on the spot and answers without waiting.
 * Core Audio: a start waits up to 1 s for the stream's thread to run (also from a callback, which
 * that thread does not need) and answers -1 when it has not by then. */
KRO_API int KRO_CALL Kro_AudioOutputStart(const char* id, int rate, int channels);
/* Stops the running output (null id: 0). Another id than the running one answers -1. Made from
 * the output's own producer callback (or a listener called inside it) the stop answers 0 at
 * once; so it does made inside any other callback (or a listener called inside one), since the
 * device's thread may need that callback's list for its call in progress (only the wait for a
 * default-device change below remains, which needs no list). Either way no further
 * block is requested once the call in progress returns. An output that the stream's own
 * callback started again while the stop waited, and that the stop did not end, stays recorded
 * as started: a further stop ends it.
 * Waveform device: from elsewhere the stop waits, without a time limit, until the device's
 * thread has left a call into the host that is under way (an input or output callback, or the
 * audio listener on the events it raises), so that no block follows the stop. Such a call must
 * therefore not wait for a thread that is stopping the device, nor for anything that thread
 * holds meanwhile. A start that times out answers -1 without that wait.
 * Core Audio: from elsewhere the stop waits at most 2 s for a producer call in progress and
 * answers -1 when it has not returned by then; each output that a callback started again
 * meanwhile is stopped too, with the same wait for it, and such a start answers -1 when the stop
 * ended it first. A stop of either direction also waits for a default-device change already
 * starting that direction again, whose start waits as a start does. */
KRO_API int KRO_CALL Kro_AudioOutputStop(const char* id);
/* Stops the running output as Kro_AudioOutputStop does, and again one that a callback started
 * meanwhile under another id, three rounds at most: -1 when an output is still recorded then. */
KRO_API int KRO_CALL Kro_AudioOutputStopAll(void);
/* Sets the speaker volume in percent; outside 0 to 100 answers -1. With Core Audio it is this
 * process's session volume, available once an output has been started. */
KRO_API int KRO_CALL Kro_AudioOutputSetVolume(int percent);
KRO_API int KRO_CALL Kro_AudioInputGetCount(void);
KRO_API int KRO_CALL Kro_AudioInputGetName(int index, char* id, char* name);
/* Starts recording from the input id; blocks arrive through the input callbacks. autoGain
 * enables automatic gain control through the callbacks' micLevel. rate, channels and echoCancel
 * are accepted and not used. One device input is started at a time ("loopback" beside it), and a
 * failed device start stays recorded as Kro_AudioOutputStart's does, until Kro_AudioInputStop.
 * Waveform device: waits as Kro_AudioOutputStart does, and is armed on the spot when made on the
 * device's thread. Core Audio: waits as Kro_AudioOutputStart does. "loopback": waits up to 1 s for
 * the capture to run (also from a callback); a stop made meanwhile, from any thread, overtakes it,
 * and the start then answers -1. */
KRO_API int KRO_CALL Kro_AudioInputStart(const char* id, int rate, int channels, int echoCancel,
                                         int autoGain);
/* Stops the input id (null id: 0); the input callbacks get one end-of-stream block. Made from
 * the input's own callback, or inside any other callback (or a listener called inside one), it
 * answers 0 without waiting for the input's threads, which may need that callback's list. Made
 * from any input callback, or from a listener of input events on a device thread, the
 * end-of-stream block goes up once every callback of the block in progress has returned, never
 * inside that block's callbacks; made inside another callback, once that callback's list has been
 * let go. No block of that input follows its end-of-stream block; a start made meanwhile, also
 * from that callback, begins a new stream (a block of it that arrives before the old stream's end
 * is dropped); one that the stop did not end stays recorded, as for outputs.
 * Waveform device: from elsewhere waits for a call into the host that is under way, without a
 * time limit, as Kro_AudioOutputStop does, with the same consequence for what such a call may
 * wait for.
 * Core Audio: from elsewhere the stop of a device input waits at most 2 s in all for a block being
 * delivered and for the input's helper threads (and as long again for each input that a callback
 * started again meanwhile, which it stops too; such a start answers -1 when the stop ended it
 * first) and answers -1 when its callbacks have not returned by then. "loopback": from elsewhere
 * a stop waits at most 2 s for a block being delivered (and as long again for each capture that a
 * callback started meanwhile, which it stops too) and answers 0. */
KRO_API int KRO_CALL Kro_AudioInputStop(const char* id);
/* Stops "loopback" and the running device input as Kro_AudioOutputStopAll does the output. */
KRO_API int KRO_CALL Kro_AudioInputStopAll(void);
/* Sets the microphone volume in percent; outside 0 to 100 answers -1. */
KRO_API int KRO_CALL Kro_AudioInputSetVolume(int percent);

/* ---------------------------------------------------------------------------------------------
 * Video sources and capture. Screen ids begin with "desktop_capture_id", window ids with
 * "window_capture_id"; every other id is a camera id. Without Kro_VideoInitialize the counts
 * answer 0 and the rest -1 ("video not initialized").
 */

/* -1, with an error in the log, when the system lists no camera at all. */
KRO_API int KRO_CALL Kro_CameraGetCount(void);
/* Fills id and name (512 bytes each, cleared first); -1 with both empty for a bad index. */
KRO_API int KRO_CALL Kro_CameraGetName(int index, char* id, char* name);
KRO_API int KRO_CALL Kro_DesktopGetCount(void);
KRO_API int KRO_CALL Kro_DesktopGetName(int index, char* id, char* name);
KRO_API int KRO_CALL Kro_WindowGetCount(void);
KRO_API int KRO_CALL Kro_WindowGetName(int index, char* id, char* name);
/* Starts a camera (width and height choose its format), a screen or a window at fps frames per
 * second. Frames arrive through the capture callbacks, on the source's own thread (a camera's
 * streaming thread "capture_thread", a screen or window's "capture_destop"). A camera answers -1
 * for fps 0 or less, and for a second start of a running camera, which also stops it (its render
 * stream ends). A screen or window answers -1 for fps 0 and captures back to back, without a
 * pause, for fps above 1000 or below 0. A screen or window start answers at once and asks nothing
 * more of the calling thread: it need not serve messages. A screen or window that is running
 * answers -1, whatever region it runs on: stop it first. A screen id is read by its leading
 * number: a screen id with more characters after it starts that screen, and the frames and
 * events carry the id as given. A callback must not start or stop its own source (answers -1),
 * nor wait for a thread that does. */
KRO_API int KRO_CALL Kro_VideoCaptureStart(const char* id, int width, int height, int fps);
/* Starts a screen or window source on the region, in pixels of the source: top and left
 * included, bottom and right not. The frames are bottom - top rounded up to a multiple of 8
 * high and right - left rounded up to a multiple of 16 wide (200 x 100 gives 208 x 104), cut
 * at the source's edge to those multiples (left 1800 to 2000 of a 1920-wide screen: 112). A
 * negative top or left, or a region under 8 high or 16 wide, answers -1; so do other ids and a
 * source that is running (stop it first). A region that starts less than 16 pixels left of the
 * right edge or 8 above the bottom starts (0) and delivers no frame, logging "invalid capture
 * region" for each. */
KRO_API int KRO_CALL Kro_DesktopCaptureStart(const char* id, int fps, int top, int bottom, int left,
                                             int right);
/* Stops a source (null id: 0; an id of 512 bytes or more: -1). Answers -1 when called on that
 * source's own thread (from its capture callbacks, or a listener of its events), and the
 * source runs on: a host that decides there to stop it makes the stop on another thread of its
 * own. A screen or window stop may come from any thread; it waits for the capture under way
 * (serving messages sent to the calling thread's windows meanwhile). Made inside any callback,
 * or by a listener on a device thread, it waits for no thread: it answers 0 at once, and the
 * stream ends after its last frame on a thread of the library; until then a start of the id
 * made there answers -1, and one made elsewhere waits for that end, as Kro_VideoTerminate
 * does. */
KRO_API int KRO_CALL Kro_VideoCaptureStop(const char* id);
/* Stops every source as Kro_VideoCaptureStop does; made on a source's own thread, that source
 * runs on and the call answers -1. */
KRO_API int KRO_CALL Kro_VideoCaptureStopAll(void);
/* Rotates a camera's later frames clockwise by angle degrees, a multiple of 90; other angles
 * answer -1, and so does a null id or one of 512 bytes or more ("invalid id"). */
KRO_API int KRO_CALL Kro_VideoCaptureRotate(const char* id, int angle);
/* Sets the facing value that a camera reports with its frames (1: facing the user). A null id
 * or one of 512 bytes or more answers -1 ("invalid id"). */
KRO_API int KRO_CALL Kro_VideoCaptureFace(const char* id, int face);
/* Sets the capture effects (KroCaptureEffect flags) and their option text, which is copied. */
KRO_API int KRO_CALL Kro_VideoCaptureEffect(unsigned flags, const char* text);
/* Writes 0 to *capability. */
KRO_API int KRO_CALL Kro_VideoCaptureGetCapability(int a, int b, int* capability);
/* Writes 2 to *first and 0 to *second (each when not null). id is not read. */
KRO_API int KRO_CALL Kro_VideoCaptureGetOrient(const char* id, int* first, int* second);
/* Writes a JPEG snapshot of width x height to the UTF-8 path: of a screen or window at once, of
 * any other (render) id with its next frame. Event 34 follows each attempt to write the file, with
 * the size written. A width and height both 0 or less take the source's size, one of them 0 or
 * less follows the other by the source's aspect, and odd sizes are rounded down to even (321 x
 * 241 writes 320 x 240). For screens and windows -1 means that no file was written; no event
 * comes when no picture of at least 8 x 4 could be captured and converted, as no file was
 * attempted. A window's snapshot waits for the window's thread to draw it: a callback or
 * listener must not take one of a window whose thread may be waiting for it or for the
 * caller's list. */
KRO_API int KRO_CALL Kro_VideoSnapshot(const char* id, int width, int height, const char* path);
/* The same as Kro_VideoSnapshot. */
KRO_API int KRO_CALL Kro_VideoCaptureSnapshot(const char* id, int width, int height,
                                              const char* path);
/* Reads the cursor. With info->handle 0 the current system cursor is taken. pixels null asks for
 * the size: returns width x height x 4 for a new handle, 0 for the last one. With pixels, writes
 * width x height premultiplied BGRA pixels and returns their byte count. -1 on failure, also when
 * the image cannot be allocated. */
KRO_API int KRO_CALL Kro_GetCursor(KroCursorInfo* info, uint8_t* pixels);

/* ---------------------------------------------------------------------------------------------
 * Rendering into the host's windows with Direct3D 9. One renderer per window; each stream id is
 * a channel of it. A renderer is made by the first add or start for a window and deleted by the
 * first stop or remove after which it has no channel and is stopped. Listeners of the render
 * events may make render calls on any renderer, their own included (see the general rules at
 * the top), and from several threads at once: render threads and host threads. A window's
 * renderer deleted on a render thread is no longer reachable when the call returns; its own
 * render thread ends the pass under way and deletes it (or, when that thread has already ended,
 * the call deletes it at once), and the window may take a new renderer at once. An id of 512 bytes
 * or more answers -1 ("invalid id").
 */

/* Adds the stream id to window at layer (lower layers are drawn first) with a fit mode. A handle
 * that is no window is taken; once started, its render thread reports event 31 "video: D3D
 * Window Invalid" at its first due draw and draws nothing, as for a window destroyed while
 * drawn. An id added again takes the new layer and fit mode and counts as new: its next frame
 * raises 26 and its next draw after that 27 (a frame of before, still waiting, is drawn without
 * one). */
KRO_API int KRO_CALL Kro_VideoRenderAdd(void* window, const char* id, int layer, int fitMode);
/* Starts drawing (mode 1 asks for the shader path). */
KRO_API int KRO_CALL Kro_VideoRenderStart(void* window, int mode);
/* Stops drawing; null window or no renderer: 0. Made on a render thread (by a listener of the
 * render events), on another device thread or inside any callback, it answers at once, and the
 * renderer's thread ends the pass under way. Made on another thread it waits until the render
 * thread has let go of its device, serving messages sent to the calling thread meanwhile, or
 * until a start from another thread keeps it drawing; so a listener of that renderer must not
 * wait for the thread that stops it. */
KRO_API int KRO_CALL Kro_VideoRenderStop(void* window);
KRO_API int KRO_CALL Kro_VideoRenderRemove(void* window, const char* id);
KRO_API int KRO_CALL Kro_VideoRenderRemoveAll(void* window);
/* Gives the channel oldId the stream newId. */
KRO_API int KRO_CALL Kro_VideoRenderReplace(void* window, const char* oldId, const char* newId);
/* Places a channel in the window, in fractions of its size (0 to 1). */
KRO_API int KRO_CALL Kro_VideoRenderMove(void* window, const char* id, float left, float top,
                                         float right, float bottom);
/* Rotates the whole window's picture clockwise by angle degrees. */
KRO_API int KRO_CALL Kro_VideoRenderRotate(void* window, int angle);
KRO_API int KRO_CALL Kro_VideoRenderMirror(void* window, const char* id, int mode);
/* Sets an effect shader of a channel (shader path only: -1 on the plain one); type 9 sets the
 * render-side panorama view of id. Answers 0 also when the window has no such channel, and for
 * an unknown type or refused settings, which draw the channel blank until valid ones come. */
KRO_API int KRO_CALL Kro_VideoRenderEffect(void* window, const char* id, int type,
                                           const char* text);
KRO_API int KRO_CALL Kro_VideoRenderMatch(void* window, const char* id, int mode, const char* text);
/* Reads and writes five floats describing where a channel is drawn. */
KRO_API int KRO_CALL Kro_VideoRenderGetLocation(void* window, const char* id, float* values);

/* Off-screen surfaces: a key names a renderer that draws into a render target of one shared
 * device, fetched with Kro_D3DGetSurface and drawn with Kro_D3DRenderSurface, both on the host's
 * thread (one thread at a time per renderer; different renderers may be driven from different
 * threads, and their queries and draws then wait for each other's on the shared device). The
 * handle that Kro_D3DSurfaceStart returns is the renderer itself: valid until a stop or remove
 * deletes that renderer, or Kro_VideoTerminate. The shared device presents to a hidden window
 * that a thread of the library serves until Kro_VideoTerminate. A surface renderer ends as a
 * window's does, at the first stop or remove after which it has no channel and is stopped
 * (Kro_VideoRenderStop with the key, then Kro_VideoRenderRemove or RemoveAll, or the reverse);
 * a stop alone leaves it, and Kro_VideoTerminate then deletes it and logs "mVideoRenders count". */
KRO_API int KRO_CALL Kro_D3DSurfaceAdd(void* key, const char* id, int layer, int fitMode);
/* Starts the renderer of key and returns it as a handle, or null when key has no renderer and
 * none can be made. A start that failed still returns the renderer, whose queries then answer
 * null and whose draws E_FAIL. When key already names a window's renderer, that renderer is started
 * in window mode and returned; its own thread keeps drawing the window, and Kro_D3DRenderSurface
 * answers E_FAIL and Kro_D3DGetSurface null for it. */
KRO_API void* KRO_CALL Kro_D3DSurfaceStart(void* key, int mode);
/* Draws the current frames; returns an HRESULT (E_FAIL when not started, without a device or
 * render target, or when no new frame arrived since the last draw, also after a Move, Mirror or
 * Rotate, which the next frame shows; also when the draw could not finish, which event 31
 * reports). Waits while another surface renderer queries or draws. */
KRO_API int KRO_CALL Kro_D3DRenderSurface(void* handle);
/* Returns the render target (an IDirect3DSurface9*, owned by the renderer) of width x height,
 * 0 x 0 following the lowest layer's stream; writes the target size back. Null when not started,
 * the device is lost, or handle or a size pointer is null, and also at 0 x 0 until a frame of
 * that stream has arrived; also for another size with a side of 0 or less, which releases the
 * target (event 31) and is written back as it came. The target is a D3DFMT_X8R8G8B8 render
 * target in D3DPOOL_DEFAULT; a host reads its pixels with the device's GetRenderTargetData into
 * a D3DPOOL_SYSTEMMEM surface of the same size and format. Without Direct3D 9Ex the target may be
 * multisampled. The target lives until this renderer's next query, or until another surface
 * renderer resets the lost shared device; this renderer's draws then answer E_FAIL until its
 * next query makes a new one. Waits while another surface renderer queries or draws. */
KRO_API void* KRO_CALL Kro_D3DGetSurface(void* handle, unsigned* width, int* height);

/* ---------------------------------------------------------------------------------------------
 * Images
 */

/* Converts src of a KroVideoType to I420 into dst, cropped at (cropX, cropY) to *width x *height
 * (rounded down to multiples of 8 and 4; the crop offsets likewise) and rotated clockwise by 0,
 * 90, 180 or 270 degrees. A negative srcHeight means bottom-up rows, flipped while converting.
 * On return *width and *height hold the size written (left as they were for a plain I420 copy).
 * srcSize is the byte count of src, needed for MJPG. Rows are packed (no padding). dst holds the
 * rounded size x 3 / 2 bytes. Returns 0, or nonzero on failure (-1 for refused arguments: an
 * unknown type, a source of a subsampled YUV type (I420, YV12, NV12, NV21, YUY2, UYVY) with an
 * odd side, sizes below 8 x 4, a crop outside the source, also for the plain copy, a rotation
 * that is no right angle). Reentrant. Allocates for MJPG (the decoder's own memory; a picture
 * that is cut or bottom-up is decoded whole first) and, for a turned source of another type
 * than I420, YV12, NV12 and NV21, a turning buffer. */
KRO_API int KRO_CALL Kro_ConvertToI420(uint8_t* dst, int type, const uint8_t* src, int srcSize,
                                       int srcWidth, int srcHeight, int cropX, int cropY,
                                       int* width, int* height, int rotation);
/* Converts an I420 frame to a KroVideoType (packed rows without padding). Returns 0, for MJPG the
 * JPEG's byte count (dst holds width x height x 3 / 2 bytes; a JPEG that would not fit fails),
 * or -1 on failure (odd sizes are refused). */
KRO_API int KRO_CALL Kro_ConvertFromI420(uint8_t* dst, int type, const uint8_t* i420, int width,
                                         int height);
/* Scales an I420 frame with bilinear filtering. Returns 0, or -1 for refused arguments (null
 * buffers, sizes of 0 or less, odd sizes). */
KRO_API int KRO_CALL Kro_ScaleI420(const uint8_t* src, int width, int height, uint8_t* dst,
                                   int dstWidth, int dstHeight);

/* ---------------------------------------------------------------------------------------------
 * Codec registry and rotation policy, offered to the host's components; the library does not
 * use them itself.
 */

/* Registers codecClass under name (the name pointer is kept, not copied); a null class
 * unregisters. -1 for an empty name or a name already registered. */
KRO_API int KRO_CALL Kro_CodecRegister(const char* name, void* codecClass);
KRO_API void* KRO_CALL Kro_CodecGetClass(const char* name);
/* Writes up to *count name pointers in name order and returns how many; sets *count to the
 * total. names null: only the total. */
KRO_API int KRO_CALL Kro_CodecGetList(const char** names, unsigned* count);
/* angleMask: bit n allows n x 90 degrees; fixedAngle a multiple of 90. */
KRO_API int KRO_CALL Kro_VideoRenderListenRotation(int angleMask, int fixedAngle);
KRO_API int KRO_CALL Kro_VideoCaptureListenRotation(int angleMask, int fixedAngle);
KRO_API int KRO_CALL Kro_VideoScreenOrientation(void);

#ifdef __cplusplus
}
#endif

#endif /* KRO_KRO_H */
