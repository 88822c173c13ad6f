#pragma once
// What the wave engine calls outside itself: the reorder store in front of the playout, the
// network decoder, the stream writer behind the capture, the file player's playout ring and
// the driver host that stands in for the wave devices. Each is a small abstract class so the
// engine can run before (and without) the subsystem that implements it.
#include <cstdint>
#include <string>

#include "audio/driver_host.h"
#include "platform/wave_device.h"

namespace tavo::audio {

// The receive store's operations the playout needs. The receive thread shares the store; it
// guards its slots and flags itself, the fill count is read without a lock.
class JitterBuffer {
  public:
    virtual ~JitterBuffer() = default;
    // Number of filled slots.
    virtual int FillCount() const = 0;
    // Takes the next packet in sequence order without decoding it (drops one buffer).
    virtual void DropOne() = 0;
    // Adds a placeholder buffer (a dummy that decodes to silence).
    virtual void AddPlaceholder() = 0;
    // The buffering (resync) flag: while set the playout waits for its prebuffering burst.
    virtual void SetBuffering(bool on) = 0;
    virtual bool Buffering() const = 0;
    // The resync-warning flag: the playout queue is nearly dry.
    virtual void SetWarn(bool on) = 0;
    virtual bool Warn() const = 0;
    // Resets the receive slots; called while a loaded file plays locally.
    virtual void ResetReceiveSlots() = 0;
};

// Decodes the next packet of the store into an engine block.
class NetworkDecoder {
  public:
    virtual ~NetworkDecoder() = default;
    // Writes at most capacityBytes of 32-bit samples at the output channel count; returns the
    // bytes written, 0 if nothing was decoded. A decoder that learns its frame length calls
    // WaveEngine::OnDecodedFrameLength from here.
    virtual int DecodeNext(int32_t* block, int capacityBytes) = 0;
    // True while the decoder is in its own pause state (a drained playout then is expected).
    virtual bool Paused() const { return false; }
};

// The record / stream writer chosen by the record type.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // When the capture warm-up ends.
    virtual void Start(const std::string& recordingName) = 0;
    // One processed capture block: count 32-bit samples over all stream channels, interleaved.
    virtual void WriteBlock(const int32_t* block, int count) = 0;
};

// The file player's side of the file playout ring.
class FilePlayout {
  public:
    virtual ~FilePlayout() = default;
    // True while a loaded file plays locally: capture then drives the file playout ring.
    virtual bool LocalPlayMode() const = 0;
    // Fills one file playout record (32-bit samples at the stream channel count) and returns
    // the bytes written. captured/capturedCount is the capture block of this tick (16-bit
    // samples as the device gave them), for a player that mixes the input in.
    virtual int FillRecord(int32_t* block, int capacityBytes, const int16_t* captured,
                           int capturedCount) = 0;
};

// A playout the driver host's process callback reads directly, instead of the engine's
// playback records (the low-latency mode). Both calls run on the callback: they never block,
// lock or allocate.
class DirectPlayout {
  public:
    virtual ~DirectPlayout() = default;
    // Fills `frames` frames of each of `channels` outputs (one output: the left side).
    virtual void Pull(float* const* out, int channels, uint32_t frames) = 0;
    // Drops the frames whose time passed while the server left the client out.
    virtual void Skip(uint32_t frames) = 0;
};

// The audio server that replaces the wave devices when a driver host is selected. It moves
// audio between its own buffers and the engine's records and hands completed records back
// through DriverHostClient from its worker thread.
class DriverHost {
  public:
    virtual ~DriverHost() = default;
    // Loads and starts the host. inputPair / outputPair pick channels 2i, 2i + 1 (negative
    // counts as 0); frameLength is Convert_WSIZE. 0 on success, 1 on failure.
    virtual int Start(const std::string& driverName, int inputPair, int outputPair, int sampleRate,
                      int frameLength, DriverHostClient& client) = 0;
    virtual void Stop() = 0;
    // Instead of adding a capture buffer: the host fills header->bufferLength bytes of 32-bit
    // interleaved samples, sets bytesRecorded and returns it through WimDataMsg. The engine
    // hands over all its capture records just before Start; they wait for the transfer.
    virtual void AddCaptureRecord(platform::WaveHeader* header) = 0;
    // Instead of writing a playback buffer: header->bufferLength bytes of 32-bit interleaved
    // samples at the output channel count; returned through WomDoneMsg once played.
    virtual void AddPlaybackRecord(platform::WaveHeader* header) = 0;
    // Holds the transfer (records stay with the host) and resumes it.
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    // The host's buffer size in frames (samples per channel), 0 before Start.
    virtual int BufferSize() const = 0;
    // The playout wake-up: the worker calls WomDoneMsg(nullptr) soon, so that the playout
    // runs on one thread only.
    virtual void WakePlayout() = 0;
    // True on the thread that calls the engine's handlers.
    virtual bool OnWorkerThread() const = 0;
    // While set (not null), the outputs play from `playout` and the worker calls
    // WomDoneMsg(nullptr) after every period; set and cleared while the host is stopped.
    virtual void SetDirectPlayout(DirectPlayout* playout) { (void)playout; }
};

}  // namespace tavo::audio
