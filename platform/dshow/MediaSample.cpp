/*
 * Implements IMediaSample2 over a buffer that the allocator supplies. Time stamps, media times,
 * stream id and type-specific flags live in fields, and the bits in m_dwFlags record which of them
 * are valid. When the count drops to zero, Release clears the properties and hands the sample back
 * through ReleaseBuffer instead of deleting it. GetProperties and SetProperties move the same
 * state through an AM_SAMPLE2_PROPERTIES record, using only its leading fields. Any attached media
 * type is a task-memory deep copy that the sample owns; it is freed on replacement, on reset and
 * in the destructor.
 */
#include "platform/dshow/MediaSample.h"

#include "platform/dshow/Allocator.h"
#include "platform/dshow/MediaType.h"

#include <algorithm>
#include <cstring>

// The name is ignored. A negative length is still stored, but it is reported through phr;
// otherwise phr is never written, so the caller's initial value stands.
CMediaSample::CMediaSample(
    const wchar_t*, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer)
    , m_cbBuffer(length)
    , m_pAllocator(pAllocator)
{
    if (length < 0 && phr)
        *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample()
{
    // DeleteMediaType returns at once on null, so a sample that never received a type is destroyed
    // without freeing anything.
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown)
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

ULONG CMediaSample::Release()
{
    // The decremented value is kept in a local. After ReleaseBuffer, the allocator may already
    // have handed the sample to another GetBuffer caller, so m_cRef must not be read again.
    const LONG count = --m_cRef;
    if (count == 0) {
        // Properties are cleared before the sample reaches the allocator, so the next holder never
        // sees the previous flags or type.
        ResetProperties();
        // The allocator may be deleted by this call (the sample's reference to it goes).
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(count);
}

void CMediaSample::ResetProperties()
{
    if (m_dwFlags & Sample_TypeChanged)
        SetMediaType(nullptr);
    // Times and actual length keep their values. Clearing m_dwFlags alone marks the times and
    // media times invalid.
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
}

HRESULT CMediaSample::SetFlag(DWORD flag, BOOL on)
{
    m_dwFlags = on ? (m_dwFlags | flag) : (m_dwFlags & ~flag);
    return S_OK;
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes)
{
    // A negative size is rejected before any field changes. On success the whole buffer counts as
    // valid data.
    if (cBytes < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize()
{
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // Validity is checked before the pointers, so an unset time reports VFW_E_SAMPLE_TIME_NOT_SET
    // even when both pointers are null.
    if (!(m_dwFlags & Sample_TimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    *pTimeStart = m_Start;
    if (m_dwFlags & Sample_StopValid) {
        *pTimeEnd = m_End;
        return S_OK;
    }
    // Without a stop time the platform reports start + 1.
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // A null start clears both start and stop validity, whatever pTimeEnd holds.
    if (!pTimeStart) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    } else {
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint()
{
    return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    return SetFlag(Sample_SyncPoint, bIsSyncPoint);
}

HRESULT CMediaSample::IsPreroll()
{
    return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll)
{
    return SetFlag(Sample_Preroll, bIsPreroll);
}

LONG CMediaSample::GetActualDataLength()
{
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(LONG length)
{
    if (length < 0)
        return E_INVALIDARG;
    // With a 4096-byte buffer, 4096 is accepted and 4097 fails; m_lActual is unchanged on failure.
    if (length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    if (!ppMediaType)
        return E_POINTER;
    // Only a type flagged as changed is reported. On success the caller owns a fresh task-memory
    // copy and frees it with DeleteMediaType.
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    // Passing the stored pointer back is a no-op, so the sample never frees the record it is about
    // to copy.
    if (pMediaType && pMediaType == m_pMediaType)
        return S_OK;
    AM_MEDIA_TYPE* copy = nullptr;
    if (pMediaType) {
        // Copy first: pMediaType may point into the type being replaced.
        copy = CreateMediaType(pMediaType);
        if (!copy)
            return E_OUTOFMEMORY;
    }
    // A null argument frees the current type and clears the type-changed flag, so the flag follows
    // whether a type is held.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = copy;
    if (copy)
        m_dwFlags |= Sample_TypeChanged;
    else
        m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity()
{
    return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    return SetFlag(Sample_Discontinuity, bDiscontinuity);
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    // Unlike GetTime, the pointers are checked before validity.
    if (!(m_dwFlags & Sample_MediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!pTimeStart) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    // A start without an end fails and leaves the stored media times and flag untouched.
    if (!pTimeEnd)
        return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    if (!pbProperties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props {};
    // A caller with a shorter buffer gets only the leading fields, and cbData tells it how many
    // bytes were written.
    props.cbData = std::min<DWORD>(cbProperties, sizeof props);
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The media-time bit is kept out of the reported flags; media times are reached only through
    // GetMediaTime.
    props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This is the sample's own record, not a copy. It must not be freed and lasts only until the
    // type changes or the sample is released.
    props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    if (!pbProperties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props {};
    // Bytes beyond the size of the record are never read.
    std::memcpy(&props, pbProperties, std::min<DWORD>(cbProperties, sizeof props));
    // Only whole leading fields count; the record says how much of it is meant.
    const DWORD size = std::min<DWORD>({ cbProperties, props.cbData, DWORD(sizeof props) });
    // A field at offset 8 of size 4 counts when size is 12 or more.
    auto covers = [size](std::size_t offset, std::size_t fieldSize) { return offset + fieldSize <= size; };
    // The type is applied only when the record's own flags mark it as changed. A failed copy
    // returns before any other field is touched.
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*)) && props.pMediaType
        && (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
        RETURN_IF_FAILED(SetMediaType(props.pMediaType));
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    // The media-time and type-changed bits stay as they were, and the other bits come from the
    // record, limited to Sample_ValidFlags. For example, flags 0x08 and a record with 0x11 give
    // 0x19.
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD)))
        m_dwFlags = (m_dwFlags & Sample_MediaTimeValid)
            | (props.dwSampleFlags & Sample_ValidFlags & ~(Sample_MediaTimeValid | Sample_TypeChanged))
            | (m_dwFlags & Sample_TypeChanged);
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)))
        RETURN_IF_FAILED(SetActualDataLength(props.lActual));
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME)))
        m_Start = props.tStart;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME)))
        m_End = props.tStop;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD)))
        m_dwStreamId = props.dwStreamId;
    return S_OK;
}
