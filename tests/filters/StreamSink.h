// StreamSink: a test stand-in for the File Writer. It stores (or only counts)
// the bytes it receives at the byte positions their sample times carry, and
// offers the same seek-and-write IStream on its input pin for header
// rewrites. It records what tests look at: the positions stamped on each
// sample, end of stream, the allocator it was given, and it can refuse a
// chosen sample. At end of stream it completes the run (EC_COMPLETE) as a
// renderer does. The bytes and stamps are the streaming thread's until the
// run ended (completion or stop).
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kestra::test {

class StreamSink : public CBaseFilter {
public:
    struct Options {
        bool offerStream = true; // answer IStream on the input pin
        bool keepBytes = true; // false: only count how far the file reaches
    };
    explicit StreamSink(Options options);
    StreamSink()
        : StreamSink(Options {})
    { }
    ~StreamSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Makes Receive answer `result` for the sample with this index (from 0).
    void refuseSample(int index, HRESULT result)
    {
        m_refuseIndex = index;
        m_refuseResult = result;
    }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    uint64_t extent() const { return m_extent; }
    const std::vector<std::pair<int64_t, int64_t>>& stamps() const { return m_stamps; }
    int endOfStreams() const { return m_endOfStreams; }
    // Samples that reached Receive, refused ones included. Any thread.
    int received() const { return m_received; }
    const ALLOCATOR_PROPERTIES& allocator() const { return m_allocator; }
    // The bytes of the last write through IStream and where they went.
    const std::vector<uint8_t>& lastStreamWrite() const { return m_lastStreamWrite; }
    uint64_t lastStreamWriteAt() const { return m_lastStreamWriteAt; }

private:
    class InputPin;
    friend class InputPin;

    void write(uint64_t offset, const uint8_t* data, size_t size);

    CCritSec m_lock;
    const Options m_options;
    std::vector<uint8_t> m_bytes;
    uint64_t m_extent = 0;
    std::vector<std::pair<int64_t, int64_t>> m_stamps;
    std::atomic<int> m_received { 0 }; // streaming thread; read by the test's

    int m_refuseIndex = -1;
    HRESULT m_refuseResult = S_OK;
    std::atomic<int> m_endOfStreams { 0 }; // streaming thread; read by the test's
    ALLOCATOR_PROPERTIES m_allocator {};
    std::vector<uint8_t> m_lastStreamWrite;
    uint64_t m_lastStreamWriteAt = 0;
    std::unique_ptr<InputPin> m_pin;
};

} // namespace kestra::test
