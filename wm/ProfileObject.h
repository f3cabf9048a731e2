// The streams a custom profile is built from. CProfileObject is what every
// stream description shares (its kind and number, and how it adds itself to
// a profile); CStream is an audio stream of one codec format. The recorder's
// profiles hold exactly one CStream.
#pragma once

#include "platform/codecs/WindowsMedia.h"

#include <cstdint>

namespace kestra {

class CProfileObject {
public:
    explicit CProfileObject(const GUID& streamType)
        : streamType_(streamType)
    { }
    virtual ~CProfileObject() = default;

    const GUID& streamType() const { return streamType_; }

    // Creates the stream in profile as stream `number` and adds it.
    virtual HRESULT addTo(IWMProfile3* profile, IWMCodecInfo3* codecInfo, WORD number) const = 0;

private:
    const GUID streamType_;
};

class CStream : public CProfileObject {
public:
    // The packed format value: the format index, plus kVbrFormatOffset when
    // the format was enumerated in variable-bitrate mode.
    static constexpr int32_t kVbrFormatOffset = 5000;
    static constexpr DWORD kBufferWindowMs = 3000;

    CStream(DWORD codecIndex, int32_t formatIndex, bool vbr);

    DWORD codecIndex() const { return codecIndex_; }
    int32_t packedFormat() const { return packedFormat_; }
    int32_t formatIndex() const { return packedFormat_ % kVbrFormatOffset; }
    bool vbr() const { return packedFormat_ / kVbrFormatOffset != 0; }
    DWORD passes() const { return vbr() ? 1 : 0; }
    LCID language() const { return language_; }

    // The codec format's media type and bitrate, the buffer window, the
    // bitrate mode as "_VBRENABLED", the language's RFC 1766 name, the number
    // and the name "Audio<number>".
    HRESULT addTo(IWMProfile3* profile, IWMCodecInfo3* codecInfo, WORD number) const override;

private:
    const DWORD codecIndex_;
    const int32_t packedFormat_;
    const LCID language_;
};

} // namespace kestra
