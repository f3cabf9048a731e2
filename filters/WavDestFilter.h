// CWavDestFilter: the WAV writer. It passes audio bytes through unchanged to
// the File Writer, stamping each sample with its byte position in the file
// (the sample's start and end times carry the positions). It writes the
// RIFF/WAVE header at the start of the file through the downstream pin's
// IStream: when streaming starts, announcing no audio yet (so that a file
// whose recorder was killed still tells its format), and when streaming stops
// again with the exact sizes. The first audio byte lands right behind the
// header.
//
// A RIFF file holds at most 4 GiB: the sample that would pass that fails the
// stream (E_FAIL), which the transform base reports to the graph
// (EC_ERRORABORT); the file keeps what fitted and a valid header.
//
// Input: any audio type with a WAVEFORMATEX format block (PCM, a compressor's
// output, the MP3 encoder's MPEG frames). Output: MEDIATYPE_Stream /
// MEDIASUBTYPE_WAVE.
#pragma once

#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/TransformFilter.h"
#include "platform/dshow/WaveFormat.h"

namespace kestra {

inline constexpr GUID CLSID_WavDest = MakeGuid("3C78B8E2-6C4D-11D1-ADE2-0000F8754B99");

// The output pin, "Out": only accepts the WAVE byte stream. Its types are
// enumerated by the base pin's standard enumerator, and its id is its name.
class CWavDestOutputPin : public CTransformOutputPin {
public:
    CWavDestOutputPin(CTransformFilter* filter, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
};

class CWavDestFilter : public CTransformFilter {
public:
    explicit CWavDestFilter(LPUNKNOWN outer = nullptr);

    // Pins "In" (the base transform input pin) and "Out".
    CBasePin* GetPin(int n) override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;

private:
    HRESULT WriteHeader();

    // Streaming state, with the receive lock (set when streaming starts,
    // advanced by Transform, read when streaming stops).
    uint32_t m_headerSize = 0; // bytes reserved in front of the audio
    uint32_t m_dataSize = 0; // audio bytes written so far
};

} // namespace kestra
