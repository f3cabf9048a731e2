// CMP3EncFilter: encodes 16-bit PCM to an MPEG-1 Layer III stream with LAME.
// In the recorder it sits between the capture tee and the WAV writer, which
// wraps the frames in a WAV container.
//
// Input: MEDIATYPE_Audio, 16-bit PCM in a WAVEFORMATEX, mono or stereo, at
// 8000, 11025, 22050, 32000, 44100, 48000 or 96000 Hz. Output:
// MEDIATYPE_Stream / MEDIASUBTYPE_MPEG1Audio with a 40-byte MPEG1WAVEFORMAT.
//
// LAME is opened when streaming starts (with the settings current then) and
// closed at end of stream, at a flush and when the filter is destroyed; a
// plain stop leaves it open. At end of stream the frames LAME still holds are
// delivered before the end of stream is passed on, so nothing recorded is
// lost. Settings come through IMP3AudioEncProperties, from any thread.
#pragma once

#include "filters/IMP3AudioEncProperties.h"
#include "filters/Mp3Encoder.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/TransformFilter.h"
#include "platform/dshow/WaveFormat.h"

#include <array>

namespace kestra {

inline constexpr GUID CLSID_MP3Enc = MakeGuid("BDC91CC1-FA36-4239-90C0-89BECA40BBEB");

class CMP3EncFilter : public CTransformFilter, public IMP3AudioEncProperties {
public:
    explicit CMP3EncFilter(LPUNKNOWN outer = nullptr);

    DECLARE_IUNKNOWN
    // Adds IMP3AudioEncProperties.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;

    HRESULT GetBitrate(int32_t* kbps) override;
    HRESULT SetBitrate(int32_t kbps) override;
    HRESULT GetVbrEnabled(int32_t* enabled) override;
    HRESULT SetVbrEnabled(int32_t enabled) override;
    HRESULT GetVbrMinBitrate(int32_t* kbps) override;
    HRESULT SetVbrMinBitrate(int32_t kbps) override;
    HRESULT GetVbrMaxBitrate(int32_t* kbps) override;
    HRESULT SetVbrMaxBitrate(int32_t kbps) override;
    HRESULT GetQuality(int32_t* quality) override;
    HRESULT SetQuality(int32_t quality) override;
    HRESULT GetVbrQuality(int32_t* quality) override;
    HRESULT SetVbrQuality(int32_t quality) override;
    HRESULT GetInputSampleRate(int32_t* hz) override;
    HRESULT GetInputChannels(int32_t* channels) override;
    HRESULT GetOutputSampleRate(int32_t* hz) override;
    HRESULT SetOutputSampleRate(int32_t hz) override;
    HRESULT GetChannelMode(int32_t* mode) override;
    HRESULT SetChannelMode(int32_t mode) override;
    HRESULT GetCrc(int32_t* crc) override;
    HRESULT SetCrc(int32_t crc) override;
    HRESULT GetOriginal(int32_t* original) override;
    HRESULT SetOriginal(int32_t original) override;
    HRESULT GetCopyright(int32_t* copyright) override;
    HRESULT SetCopyright(int32_t copyright) override;
    HRESULT GetVbrHardMin(int32_t* hardMin) override;
    HRESULT SetVbrHardMin(int32_t hardMin) override;
    HRESULT GetLowBandwidth(int32_t* lowBandwidth) override;
    HRESULT SetLowBandwidth(int32_t lowBandwidth) override;
    HRESULT GetNoFilters(int32_t* noFilters) override;
    HRESULT SetNoFilters(int32_t noFilters) override;
    HRESULT GetStrictIso(int32_t* strictIso) override;
    HRESULT SetStrictIso(int32_t strictIso) override;
    HRESULT GetExtraValue1(int32_t* value) override;
    HRESULT SetExtraValue1(int32_t value) override;
    HRESULT GetForceMs(int32_t* forceMs) override;
    HRESULT SetForceMs(int32_t forceMs) override;
    HRESULT GetExtraValue2(int32_t* value) override;
    HRESULT SetExtraValue2(int32_t value) override;
    HRESULT GetParameterBlock(uint8_t* buffer, uint32_t* size) override;
    HRESULT SetParameterBlock(const uint8_t* buffer, uint32_t size) override;
    HRESULT SetDefaults() override;
    HRESULT IsInputTypeSet() override;

private:
    HRESULT GetEntry(int32_t Mp3ParameterBlock::*entry, int32_t* value);
    HRESULT SetEntry(int32_t Mp3ParameterBlock::*entry, int32_t value);
    // Rebuilds the output format block when input format and parameters are
    // set; returns whether it is built. With the filter lock.
    bool RebuildOutputFormat();
    HRESULT ReconnectOutput();
    // Encodes what LAME still holds into one output sample, delivers it when
    // it is not empty, and closes LAME. Streaming thread, or the thread that
    // flushes.
    HRESULT DeliverRemainder();

    CMP3Encoder m_encoder;
    // With the filter lock.
    std::array<uint8_t, kMpeg1FormatSize> m_outputFormat {};
    bool m_outputFormatBuilt = false;
    // With the receive lock (streaming thread).
    REFERENCE_TIME m_outputTime = 0;
    REFERENCE_TIME m_lastEndTime = 0;
};

} // namespace kestra
