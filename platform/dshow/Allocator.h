// Allocators: the pools of media samples that two connected pins share.
//
// During connection the output pin and the input pin agree on one allocator
// (CBaseOutputPin::DecideAllocator) and on its properties: the number of
// buffers, their size, their alignment and a prefix of bytes reserved in front
// of each buffer. SetProperties returns what the allocator actually granted,
// which may be more than requested; callers check the result.
//
// Commit allocates the memory and allows GetBuffer; it is done when the filters
// become active. GetBuffer hands out a free sample and blocks while every
// sample is out, until one is released or the allocator is decommitted
// (AM_GBF_NOWAIT makes it fail with VFW_E_TIMEOUT instead of blocking).
// Decommit makes every blocked and later GetBuffer fail with
// VFW_E_NOT_COMMITTED; samples still out return to the pool when released, and
// the memory stays until the properties change or the allocator goes.
// Properties cannot change while committed (VFW_E_ALREADY_COMMITTED) or while
// samples are out (VFW_E_BUFFERS_OUTSTANDING). In a graph they are set while
// the pins connect, by the output pin of the connection; a filter that
// passes buffers between its pins (the tee does not: each of its outputs has
// its own pool) must not set them when it becomes active, for the pin it
// shares them with may have committed the allocator already.
//
// CBaseAllocator keeps the pool and the state; a subclass provides the memory
// (Alloc lays it out, Free drops it). CMemAllocator is the standard
// subclass on the heap, created by input pins that have no allocator of their
// own (CBaseInputPin::GetAllocator) and by output pins (InitAllocator).
//
// Every outstanding sample holds a reference to its allocator, so the
// allocator lives until all its samples are back. All members are thread-safe.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaSample.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
        DWORD dwFlags) override;
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

    bool IsCommitted() const;
    // Samples currently handed out.
    LONG OutstandingCount() const;

protected:
    // Lays out m_lCount buffers of m_lSize bytes (plus prefix, aligned) and
    // fills m_samples; called by Commit with m_lock held when the properties
    // changed since the last allocation.
    virtual HRESULT Alloc() = 0;
    // Drops the memory and the samples; called with m_lock held and no sample out.
    virtual void Free() = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_bufferFreed; // a sample came back, or decommit
    // All fields below are guarded by m_lock.
    std::vector<std::unique_ptr<CMediaSample>> m_samples; // every sample of the pool
    std::vector<CMediaSample*> m_free; // the samples not handed out
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bChanged = false; // properties changed since the last Alloc
    bool m_bCommitted = false;
};

class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // Alignment must be a power of two (else VFW_E_BADALIGN).
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

protected:
    HRESULT Alloc() override;
    void Free() override;

private:
    std::unique_ptr<BYTE[]> m_pBuffer; // guarded by m_lock
};
