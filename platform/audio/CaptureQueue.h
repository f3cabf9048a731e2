// The hand-off between the sound server's record callback and the capture
// source's streaming thread: a ring of bytes holding up to a fixed span of
// audio (ten seconds in the capture source).
//
// The server side (push) never waits for the streaming side: it copies what
// fits and drops whole frames that do not, remembering where audio is
// missing. The streaming side (read) waits for a full sample's worth and never
// reads across such a gap: the sample that starts after it reports the
// discontinuity. One mutex guards everything and is held only for the copies.
//
// Threads: push and pushSilence from the server's callback; read from the
// streaming thread; close, reopen and clear from the controlling thread;
// finish from either side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kestra::audio {

class CaptureQueue {
public:
    // capacity in bytes, frameSize the bytes of one frame (the unit of drops).
    CaptureQueue(size_t capacity, size_t frameSize);

    void push(const void* data, size_t bytes);
    // Appends bytes of silence (value fill), as where the server lost audio.
    void pushSilence(size_t bytes, uint8_t fill);

    // Waits until bytes can be read (or the data before a gap, or a full ring
    // when bytes exceed it), then copies
    // them to out. Returns the bytes read; 0 once the queue is closed.
    // discontinuity tells whether audio was lost right before them.
    size_t read(void* out, size_t bytes, bool& discontinuity);

    // Wakes and turns away the reader until reopen().
    void close();
    // Ends the stream: the reader gets what is left (a short read at the end),
    // then 0, until reopen().
    void finish();
    void reopen();
    void clear();

    size_t size() const;
    size_t capacity() const { return ring_.size(); }

private:
    // Copies what fits; the caller holds mutex_.
    size_t append(const uint8_t* data, size_t bytes, uint8_t fill);
    void markGap();

    mutable std::mutex mutex_;
    std::condition_variable readable_;
    std::vector<uint8_t> ring_; // with mutex_
    const size_t frameSize_;
    size_t head_ = 0; // with mutex_: first byte to read
    size_t size_ = 0; // with mutex_
    uint64_t readOffset_ = 0; // with mutex_: stream offset of head_
    std::deque<uint64_t> gaps_; // with mutex_: stream offsets where audio is missing
    bool closed_ = false; // with mutex_
    bool finished_ = false; // with mutex_
};

} // namespace kestra::audio
