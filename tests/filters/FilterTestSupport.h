// Test filters around the recorder's filters: a source whose output pin
// delivers whatever the test pushes, and a byte sink that writes every sample
// at the byte offset its start time carries, as the File Writer does.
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
        const REFERENCE_TIME* stop = nullptr, bool syncPoint = true);
    HRESULT PushEndOfStream() { return m_pin->DeliverEndOfStream(); }

private:
    CCritSec m_lock;
    std::unique_ptr<TestSourcePin> m_pin;
};

class ByteSink;

class ByteSinkPin : public CBaseInputPin {
public:
    ByteSinkPin(ByteSink* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;

private:
    ByteSink* const m_pSink;
};

// What the sink received: the file image and every sample's times.
struct ReceivedSample {
    REFERENCE_TIME start, stop;
    std::vector<unsigned char> bytes;
};

class ByteSink : public CBaseFilter {
public:
    // writeFile: place each sample at its start time as a byte offset (an Ogg
    // stream); otherwise only record the samples (any media type).
    explicit ByteSink(bool writeFile = true);
    bool WritesFile() const { return m_writeFile; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    ByteSinkPin* Pin() { return m_pin.get(); }

    std::vector<unsigned char> File();
    std::vector<ReceivedSample> Samples();
    int EndOfStreamCount();

private:
    friend class ByteSinkPin;
    CCritSec m_lock;
    const bool m_writeFile;
    std::unique_ptr<ByteSinkPin> m_pin;
    std::mutex m_dataLock;
    std::vector<unsigned char> m_file; // with m_dataLock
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
