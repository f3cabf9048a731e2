/*
 * Manages AM_MEDIA_TYPE records whose format block and, for CreateMediaType, the record itself
 * live in task memory; the pUnk member holds a counted reference. CMediaType gives such a record
 * value semantics. Copies go through CopyMediaType into a temporary before the old block is freed,
 * so a failed allocation leaves the target unchanged. Moves take over the block and pUnk and null
 * them in the source, so only one destructor frees them.
 */
#include "platform/dshow/MediaType.h"

#include "platform/com/TaskMemory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    // Both fields are reset, so a second call frees nothing. CoTaskMemFree accepts null.
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        // pUnk is nulled after Release so that repeated frees release it only once.
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    if (!pmtTarget || !pmtSource)
        return E_POINTER;
    // This is a shallow copy, and pbFormat is replaced next. A zero cbFormat or a null pbFormat
    // gives an empty block in the copy even if the other field is set.
    AM_MEDIA_TYPE copy = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        // This fails before the AddRef and before the target is written, so the target stays
        // untouched and there is no reference to undo.
        if (!copy.pbFormat)
            return E_OUTOFMEMORY;
        std::memcpy(copy.pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        copy.cbFormat = 0;
        copy.pbFormat = nullptr;
    }
    if (copy.pUnk)
        copy.pUnk->AddRef();
    *pmtTarget = copy;
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    if (!pSrc)
        return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    // On failure the record was never filled, so only the record is freed, without FreeMediaType.
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType()
    : AM_MEDIA_TYPE {}
{
    // The members are zeroed first, so the FreeMediaType inside InitMediaType sees a null block
    // and pUnk.
    InitMediaType();
}

CMediaType::CMediaType(const GUID* type)
    : CMediaType()
{
    // type must not be null; it is dereferenced without a check.
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr)
    : CMediaType()
{
    // On failure the object stays default-initialized, and phr is written only then.
    const HRESULT hr = Set(type);
    if (phr && FAILED(hr))
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), phr)
{ }

CMediaType::CMediaType(CMediaType&& type) noexcept
    : AM_MEDIA_TYPE(type)
{
    // The GUIDs and sizes stay in the source, but its owned pointers are nulled so its destructor
    // frees nothing.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    type.pUnk = nullptr;
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& type)
{
    // Set's result is dropped; on out of memory the target keeps its old contents.
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type)
{
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& type) noexcept
{
    if (this != &type) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = type;
        type.pbFormat = nullptr;
        type.cbFormat = 0;
        type.pUnk = nullptr;
    }
    return *this;
}

bool CMediaType::operator==(const CMediaType& other) const
{
    // Sample size and the fixed-size and compression flags are not compared. Format bytes are
    // compared only when cbFormat is nonzero.
    return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype
        && cbFormat == other.cbFormat
        && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& type)
{
    return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type)
{
    // Self-assignment would work without this check through the temporary copy; the check only
    // skips the allocation.
    if (&type == this)
        return S_OK;
    AM_MEDIA_TYPE copy;
    RETURN_IF_FAILED(CopyMediaType(&copy, &type));
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = copy;
    return S_OK;
}

bool CMediaType::IsValid() const
{
    return majortype != GUID_NULL;
}

void CMediaType::SetSampleSize(ULONG size)
{
    // SetSampleSize(0) marks the samples variable and leaves lSampleSize as it was. GetSampleSize
    // then returns 0.
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::SetVariableSize()
{
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL compressed)
{
    bTemporalCompression = compressed;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length)
{
    // A zero length frees the block, and format is not read.
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return false;
    // The copy is made before the old block is freed, so format may point into the current block,
    // for example Format() itself.
    std::memcpy(block, format, length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return true;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    // For example, growing from 16 to 24 bytes keeps the 16 bytes and zeroes the last 8, and
    // shrinking from 24 to 16 keeps the first 16.
    std::memset(block, 0, length);
    if (pbFormat)
        std::memcpy(block, pbFormat, std::min(length, cbFormat));
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::InitMediaType()
{
    // The owned block and pUnk are freed first, so reinitializing a used type does not leak them.
    FreeMediaType(*this);
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const
{
    // A null GUID in partial is a wildcard. For example, a partial type with only an audio major
    // type matches every audio type, whatever its format.
    if (partial->majortype != GUID_NULL && partial->majortype != majortype)
        return false;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype)
        return false;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype)
            return false;
        // Once a format type is given, the lengths must match exactly. A partial type with a
        // format type but no block matches only types with no block.
        if (partial->cbFormat != cbFormat)
            return false;
        if (cbFormat != 0 && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0)
            return false;
    }
    return true;
}

bool CMediaType::IsPartiallySpecified() const
{
    // The subtype is not considered.
    return majortype == GUID_NULL || formattype == GUID_NULL;
}
