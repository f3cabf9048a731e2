// IMP3AudioEncProperties: the MP3 encoder filter's settings. Values are the
// entries of the encoder's parameter block (see Mp3ParameterBlock.h); setters
// take effect the next time the encoder opens LAME (when streaming starts
// after an end of stream or a flush, or in a new filter). Callable from any
// thread.
//
// Getters return S_OK and yield 0 while no parameter block is set. Setters
// change one entry of the current block (a zeroed one if none is set yet),
// store it whole and return S_OK. The slot order is part of the interface.
#pragma once

#include "platform/com/Unknown.h"

#include <cstdint>

// A COM interface, so it lives beside the platform's interfaces in the global
// namespace (its id is registered for ComPtr and IID_PPV_ARGS).
struct IMP3AudioEncProperties : public IUnknown {
    virtual HRESULT GetBitrate(int32_t* kbps) = 0;
    virtual HRESULT SetBitrate(int32_t kbps) = 0;
    virtual HRESULT GetVbrEnabled(int32_t* enabled) = 0; // 1 when variable bitrate is on
    virtual HRESULT SetVbrEnabled(int32_t enabled) = 0;
    virtual HRESULT GetVbrMinBitrate(int32_t* kbps) = 0;
    virtual HRESULT SetVbrMinBitrate(int32_t kbps) = 0;
    virtual HRESULT GetVbrMaxBitrate(int32_t* kbps) = 0;
    virtual HRESULT SetVbrMaxBitrate(int32_t kbps) = 0;
    virtual HRESULT GetQuality(int32_t* quality) = 0;
    virtual HRESULT SetQuality(int32_t quality) = 0;
    virtual HRESULT GetVbrQuality(int32_t* quality) = 0;
    virtual HRESULT SetVbrQuality(int32_t quality) = 0;
    // The connected input's rate and channels; E_FAIL (and 0) without one.
    virtual HRESULT GetInputSampleRate(int32_t* hz) = 0;
    virtual HRESULT GetInputChannels(int32_t* channels) = 0;
    virtual HRESULT GetOutputSampleRate(int32_t* hz) = 0;
    virtual HRESULT SetOutputSampleRate(int32_t hz) = 0;
    virtual HRESULT GetChannelMode(int32_t* mode) = 0;
    virtual HRESULT SetChannelMode(int32_t mode) = 0;
    virtual HRESULT GetCrc(int32_t* crc) = 0;
    virtual HRESULT SetCrc(int32_t crc) = 0;
    virtual HRESULT GetOriginal(int32_t* original) = 0;
    virtual HRESULT SetOriginal(int32_t original) = 0;
    virtual HRESULT GetCopyright(int32_t* copyright) = 0;
    virtual HRESULT SetCopyright(int32_t copyright) = 0;
    virtual HRESULT GetVbrHardMin(int32_t* hardMin) = 0;
    virtual HRESULT SetVbrHardMin(int32_t hardMin) = 0;
    virtual HRESULT GetLowBandwidth(int32_t* lowBandwidth) = 0;
    virtual HRESULT SetLowBandwidth(int32_t lowBandwidth) = 0;
    virtual HRESULT GetNoFilters(int32_t* noFilters) = 0;
    virtual HRESULT SetNoFilters(int32_t noFilters) = 0;
    virtual HRESULT GetStrictIso(int32_t* strictIso) = 0;
    virtual HRESULT SetStrictIso(int32_t strictIso) = 0;
    virtual HRESULT GetExtraValue1(int32_t* value) = 0;
    virtual HRESULT SetExtraValue1(int32_t value) = 0;
    virtual HRESULT GetForceMs(int32_t* forceMs) = 0;
    virtual HRESULT SetForceMs(int32_t forceMs) = 0;
    virtual HRESULT GetExtraValue2(int32_t* value) = 0;
    virtual HRESULT SetExtraValue2(int32_t value) = 0;
    // The whole 80-byte block. With a null buffer only the size is reported;
    // a buffer smaller than 80 bytes gets the size and E_FAIL.
    virtual HRESULT GetParameterBlock(uint8_t* buffer, uint32_t* size) = 0;
    virtual HRESULT SetParameterBlock(const uint8_t* buffer, uint32_t size) = 0;
    virtual HRESULT SetDefaults() = 0;
    // S_OK when an input format is set, else E_FAIL.
    virtual HRESULT IsInputTypeSet() = 0;

protected:
    ~IMP3AudioEncProperties() = default;
};
KESTRA_DEFINE_IID(IMP3AudioEncProperties, "AC06599A-D525-42EA-A00C-B40F9CA4694A");
