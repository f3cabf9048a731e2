// Test filters around the recorder's filters: a source whose output pin
// delivers whatever the test pushes, and a sink that records every sample it
// receives (for files, StreamSink stands in for the File Writer).
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/MediaType.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

class TestSource;

class TestSourcePin : public CBaseOutputPin {
public:
    TestSourcePin(
        TestSource* pFilter, CCritSec* pLock, HRESULT* phr, const CMediaType& type, LONG bufferSize);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

private:
    CMediaType m_type;
    LONG m_bufferSize;
};

// Streams what the test pushes, on the calling thread.
class TestSource : public CBaseFilter {
public:
    TestSource(const CMediaType& type, LONG bufferSize);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    TestSourcePin* Pin() { return m_pin.get(); }

    // One sample; null times leave it untimed.
    HRESULT Push(const void* data, size_t length, const REFERENCE_TIME* start = nullptr,
        const REFERENCE_TIME* stop = nullptr, bool syncPoint = true, bool discontinuity = false);
    HRESULT PushEndOfStream() { return m_pin->DeliverEndOfStream(); }

private:
    CCritSec m_lock;
    std::unique_ptr<TestSourcePin> m_pin;
};

class PacketSink;

class PacketSinkPin : public CBaseInputPin {
public:
    PacketSinkPin(PacketSink* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;

private:
    PacketSink* const m_pSink;
};

// One sample the sink received.
struct ReceivedSample {
    REFERENCE_TIME start, stop;
    std::vector<unsigned char> bytes;
    bool discontinuity = false;
};

// Takes any media type; keeps every sample with its times, and counts end of stream.
class PacketSink : public CBaseFilter {
public:
    PacketSink();
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    PacketSinkPin* Pin() { return m_pin.get(); }

    std::vector<ReceivedSample> Samples();
    int EndOfStreamCount();

private:
    friend class PacketSinkPin;
    CCritSec m_lock;
    std::unique_ptr<PacketSinkPin> m_pin;
    std::mutex m_dataLock;
    std::vector<ReceivedSample> m_samples; // with m_dataLock
    int m_endOfStreamCount = 0; // with m_dataLock
};

// A 16-bit PCM media type.
CMediaType PcmType(int channels, int rate);

// Pauses then runs the filters, downstream first; stops them upstream first.
HRESULT RunFilters(std::initializer_list<IBaseFilter*> downstreamFirst);
HRESULT StopFilters(std::initializer_list<IBaseFilter*> upstreamFirst);
// Disconnects every pin of the filters: connected pins hold each other's
// filters, so a chain is only freed once it is taken apart.
void DisconnectFilters(std::initializer_list<CBaseFilter*> filters);

// Disconnects the filters when the scope ends; declare it after their ComPtrs.
class DisconnectOnExit {
public:
    DisconnectOnExit(std::initializer_list<CBaseFilter*> filters)
        : m_filters(filters)
    { }
    ~DisconnectOnExit()
    {
        for (CBaseFilter* f : m_filters)
            DisconnectFilters({ f });
    }

private:
    std::vector<CBaseFilter*> m_filters;
};
