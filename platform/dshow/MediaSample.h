// CMediaSample: one buffer of data travelling down a graph, with its
// properties: the time stamps (start, and optionally stop, in 100 ns units of
// stream time), media times (a filter-specific position such as a frame or byte
// count), the sync-point, preroll and discontinuity flags, the actual length of
// the valid data, an attached media type when the format changes at this sample,
// and the stream id (AM_STREAM_MEDIA for data; other ids are control samples a
// filter passes on untouched).
//
// Samples belong to an allocator. GetBuffer hands one out with a count of one;
// when its last reference is released, its properties are cleared and the
// allocator takes it back (possibly waking a thread blocked in GetBuffer). A
// sample is used by one thread at a time: its producer fills it, then the
// consumer that received it reads it.
#pragma once

#include "platform/dshow/Interfaces.h"

#include <atomic>

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(const wchar_t* pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
        LONG length = 0);
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // At zero the sample goes back to its allocator (it is not deleted).
    ULONG Release() override;

    // Points the sample at a buffer (the allocator does this when it lays out memory).
    HRESULT SetPointer(BYTE* ptr, LONG cBytes);

    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL bIsPreroll) override;
    LONG GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW beyond the buffer size, E_INVALIDARG below 0.
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
    HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    // AM_SAMPLE2_PROPERTIES, or its leading cbProperties bytes.
    HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

protected:
    friend class CBaseAllocator;

    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_TimeDiscontinuity = 0x40,
        Sample_StopValid = 0x100,
        Sample_ValidFlags = 0x1FF
    };

    // Clears the properties when the sample returns to its allocator.
    void ResetProperties();
    HRESULT SetFlag(DWORD flag, BOOL on);

    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    LPBYTE m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    std::atomic<LONG> m_cRef { 0 };
};
