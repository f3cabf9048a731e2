/*
 * Keeps a pool of media samples that pins share. CBaseAllocator holds the properties, the commit
 * flag and the free list under one mutex. Commit calls the subclass's Alloc when the properties
 * have changed. GetBuffer pops a free sample, waiting on the condition variable while none is
 * free, and ReleaseBuffer pushes it back and wakes one waiter. CMemAllocator rounds the requested
 * size so that every buffer lands aligned, and carves all buffers out of one heap block.
 */
#include "platform/dshow/Allocator.h"

#include "platform/com/Trace.h"

#include <bit>
#include <cstring>

CBaseAllocator::CBaseAllocator(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk, phr)
{ }

// Every sample is back (each outstanding one holds a reference); the subclass
// has freed its memory in its own destructor.
CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // The free list matches the full pool only when no sample is handed out.
    if (m_free.size() != m_samples.size())
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbAlign < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    // Marks the memory stale, so the next Commit reallocates it.
    m_bChanged = true;
    *pActual = *pRequest;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    if (!pProps)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit()
{
    std::lock_guard lock(m_lock);
    if (m_bCommitted)
        return S_OK;
    // A pool with zero buffers or zero size cannot be formed, so commit is refused until
    // SetProperties has set both.
    if (m_lSize <= 0 || m_lCount <= 0)
        return VFW_E_SIZENOTSET;
    if (m_bChanged) {
        // Samples still out from before a property change keep the old
        // memory; the change was refused while they were out, so none are.
        RETURN_IF_FAILED(Alloc());
        m_bChanged = false;
    }
    m_bCommitted = true;
    KESTRA_TRACE("alloc", "commit %d x %d bytes", m_lCount, m_lSize);
    return S_OK;
}

HRESULT CBaseAllocator::Decommit()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = false;
        KESTRA_TRACE("alloc", "decommit, %zu samples out", m_samples.size() - m_free.size());
    }
    // Wakes every GetBuffer blocked on an empty pool; each one sees the cleared flag and returns
    // VFW_E_NOT_COMMITTED.
    m_bufferFreed.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(
    IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock lock(m_lock);
        // The commit flag is checked again after each wakeup, so a decommit during the wait ends
        // it.
        for (;;) {
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (!m_free.empty())
                break;
            if (dwFlags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_bufferFreed.wait(lock);
        }
        sample = m_free.back();
        m_free.pop_back();
        // Each outstanding sample keeps the allocator alive; ReleaseBuffer drops it.
        NonDelegatingAddRef();
    }
    // Done outside the lock, since no other caller can get this sample until it is released; its
    // count restarts at one.
    sample->m_cRef = 1;
    // An end time is passed on only together with a start time.
    sample->SetTime(pStartTime, pStartTime ? pEndTime : nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->m_lActual = sample->m_cbBuffer;
    *ppBuffer = sample;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    if (!pBuffer)
        return E_POINTER;
    {
        std::lock_guard lock(m_lock);
        // Relies on every released sample being one of this pool's CMediaSample objects.
        m_free.push_back(static_cast<CMediaSample*>(pBuffer));
    }
    m_bufferFreed.notify_one();
    // Drops the reference that GetBuffer took. This may be the last reference and destroy the
    // allocator, so no member is touched after it.
    NonDelegatingRelease();
    return S_OK;
}

bool CBaseAllocator::IsCommitted() const
{
    std::lock_guard lock(m_lock);
    return m_bCommitted;
}

LONG CBaseAllocator::OutstandingCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<LONG>(m_samples.size() - m_free.size());
}

CMemAllocator::CMemAllocator(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseAllocator(pName ? pName : L"CMemAllocator", pUnk, phr)
{ }

CMemAllocator::~CMemAllocator()
{
    std::lock_guard lock(m_lock);
    Free();
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pRequest;
    // An alignment of 0 is taken as 1.
    if (request.cbAlign == 0)
        request.cbAlign = 1;
    if (request.cbAlign < 0 || !std::has_single_bit(static_cast<std::uint32_t>(request.cbAlign)))
        return VFW_E_BADALIGN;
    // Round prefix + size up to the alignment, so every buffer starts aligned.
    const LONGLONG unit = LONGLONG(request.cbBuffer) + request.cbPrefix;
    // Example: cbBuffer 1001, cbPrefix 8, cbAlign 16 gives a unit of 1009, which rounds up to
    // 1024, so cbBuffer becomes 1016. With cbBuffer 1000 the unit is 1008, already a multiple of
    // 16, and nothing changes.
    const LONGLONG aligned = (unit + request.cbAlign - 1) / request.cbAlign * request.cbAlign;
    if (request.cbBuffer < 0 || request.cbPrefix < 0 || aligned > 0x7FFFFFFF)
        return E_INVALIDARG;
    // Only the size grows; the prefix stays as requested, so size plus prefix equals the aligned
    // unit.
    request.cbBuffer = static_cast<LONG>(aligned - request.cbPrefix);
    return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc()
{
    Free();
    const std::size_t stride = std::size_t(m_lSize) + std::size_t(m_lPrefix);
    // One extra alignment's worth of bytes leaves room to shift the first buffer onto an aligned
    // address.
    const std::size_t total = stride * std::size_t(m_lCount) + std::size_t(m_lAlignment);
    std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[total]);
    if (!memory)
        return E_OUTOFMEMORY;
    // The first buffer (after its prefix) starts at an aligned address; the
    // stride is a multiple of the alignment, so every buffer does.
    const auto base = reinterpret_cast<std::uintptr_t>(memory.get()) + std::uintptr_t(m_lPrefix);
    // Example: with alignment 16 and base % 16 = 4, the shift is 12 bytes; an already aligned base
    // gives 16 % 16 = 0.
    const std::size_t shift
        = (std::size_t(m_lAlignment) - base % std::size_t(m_lAlignment)) % std::size_t(m_lAlignment);
    BYTE* first = memory.get() + shift + m_lPrefix;
    m_samples.reserve(std::size_t(m_lCount));
    m_free.reserve(std::size_t(m_lCount));
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hr = S_OK;
        auto sample
            = std::make_unique<CMediaSample>(L"sample", this, &hr, first + std::size_t(i) * stride, m_lSize);
        m_free.push_back(sample.get());
        m_samples.push_back(std::move(sample));
    }
    // Free at the top has already emptied the pool, so an allocation failure leaves no samples
    // pointing into released memory.
    m_pBuffer = std::move(memory);
    return S_OK;
}

void CMemAllocator::Free()
{
    m_free.clear();
    m_samples.clear();
    m_pBuffer.reset();
}
