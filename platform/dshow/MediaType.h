// CMediaType: an AM_MEDIA_TYPE that owns a deep copy of its format block.
//
// Copying a CMediaType copies the format block; destruction frees it. The
// block is task memory, so a CMediaType can be handed out as a plain
// AM_MEDIA_TYPE (CreateMediaType, IEnumMediaTypes::Next) and freed by the
// receiver with FreeMediaType / DeleteMediaType. The pUnk member is counted.
//
// Free functions for plain AM_MEDIA_TYPE records:
//   FreeMediaType(mt)         frees the format block and pUnk, keeps the record
//   DeleteMediaType(pmt)      FreeMediaType, then frees the task-memory record
//   CreateMediaType(pSrc)     a task-memory deep copy (free with DeleteMediaType)
//   CopyMediaType(pDst, pSrc) deep copy into an existing record
#pragma once

#include "platform/dshow/Interfaces.h"

void FreeMediaType(AM_MEDIA_TYPE& mt);
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// GetMediaType's answer for a pin that offers one type: S_OK at position 0
// (the caller then fills the type in), VFW_S_NO_MORE_ITEMS past it and
// E_INVALIDARG before it.
inline HRESULT SingleMediaTypeAt(int position)
{
    if (position < 0)
        return E_INVALIDARG;
    return position > 0 ? VFW_S_NO_MORE_ITEMS : S_OK;
}

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& type, HRESULT* phr = nullptr);
    CMediaType(CMediaType&& type) noexcept;
    ~CMediaType();

    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(CMediaType&& type) noexcept;

    // Equal major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Deep copy; E_OUTOFMEMORY leaves this type unchanged.
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);

    // A type with a major type set.
    bool IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }

    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    // A positive size makes the samples fixed-size; 0 makes them variable.
    void SetSampleSize(ULONG size);
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of length bytes at format. False without memory.
    bool SetFormat(const BYTE* format, ULONG length);
    void ResetFormatBuffer();
    // A zero-filled block of length bytes (the old one is freed); null without memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the block, keeping its leading bytes; null without memory.
    BYTE* ReallocFormatBuffer(ULONG length);

    // Clears everything to a fixed-size type of sample size 1 with no format (the platform default).
    void InitMediaType();

    // True when every GUID set (non-null) in partial matches this type, and
    // partial's format bytes, if any, equal ours.
    bool MatchesPartial(const CMediaType* partial) const;
    // True when the major type or the format type is null: such a type can
    // only constrain a connection, not describe one.
    bool IsPartiallySpecified() const;
};
