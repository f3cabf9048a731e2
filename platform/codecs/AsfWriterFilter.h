// CWMAsfWriter: the Windows Media ASF writer, a renderer that encodes PCM
// into the audio stream of a one-stream profile and writes the ASF file
// itself, through libavformat's ASF muxer.
//
// Set up: IFileSinkFilter(2)::SetFileName names the file;
// IConfigAsfWriter::ConfigureFilterUsingProfile gives the profile, whose one
// stream must be audio in a Windows Media Audio format the codec information
// listed (its wave format, bitrate and language are used; the stream number
// and name stay the profile's). Both are refused while the filter runs.
//
// Input: one pin, "Audio Input 01", taking 8- or 16-bit PCM at any rate and
// channel count; the writer converts it to the profile's rate and channels.
//
// The file: opened when the filter pauses from stopped (created, or an
// existing regular file emptied; a device or directory is refused), its
// header written at once; finished (the encoder drained, header sizes,
// duration and index written) at end of stream, which then completes the
// stream (EC_COMPLETE), or at stop when no end of stream came: the recorder
// stops its graph without one, and what was recorded is all in the file.
// The writer writes the file it is given, like the File Writer: the recorder
// gives it its private capture file, and whoever gives it a user's file
// writes a temporary beside that file and moves it into place when the graph
// is done.
//
// Failures while streaming (the encoder, a full disk) go through
// ReportStreamingError: the run delivers no more and does not complete. A
// failure to finish the file at stop is sent as EC_ERRORABORT and returned by
// Stop.
//
// Locks: the filter lock guards the state, the file name and the profile;
// the write lock guards the encoder, the muxer and the file, and is taken by
// Receive and EndOfStream on the streaming thread and by Pause and Stop after
// the filter lock. Receive never takes the filter lock.
#pragma once

#include "platform/codecs/FfmpegAudioEncoder.h"
#include "platform/codecs/WindowsMedia.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/RenderedInputPin.h"

#include <memory>
#include <mutex>
#include <string>

namespace kestra::codecs {

class CWMAsfWriter;

class CAsfWriterInputPin : public CRenderedInputPin {
public:
    CAsfWriterInputPin(CWMAsfWriter* writer, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

private:
    CWMAsfWriter* const m_writer;
};

class CWMAsfWriter : public CBaseFilter, public IFileSinkFilter2, public IConfigAsfWriter {
public:
    CWMAsfWriter(IUnknown* outer, HRESULT* phr);
    ~CWMAsfWriter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Pause() override;
    HRESULT Stop() override;

    // IFileSinkFilter2 (the mode is kept for callers; the file is always rewritten)
    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;
    HRESULT SetMode(DWORD flags) override;
    HRESULT GetMode(DWORD* flags) override;

    // IConfigAsfWriter
    HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override;
    HRESULT GetCurrentProfile(IWMProfile** profile) override;

private:
    friend class CAsfWriterInputPin;

    // The audio stream of the configured profile.
    struct StreamPlan {
        EncoderTarget target;
        std::string language;
        std::string title;
    };
    struct Output; // the open file and muxer

    HRESULT receive(IMediaSample* sample);
    HRESULT endOfStream();
    // Drains the encoder, writes the trailer and closes the file. Write lock.
    HRESULT finishLocked();
    HRESULT writePacketLocked(const AVPacket& packet);

    CCritSec m_filterLock;
    std::unique_ptr<CAsfWriterInputPin> m_pin;

    // With the filter lock.
    std::wstring m_fileName;
    DWORD m_mode = 0;
    ComPtr<IWMProfile> m_profile;
    std::unique_ptr<StreamPlan> m_plan;

    std::mutex m_writeLock;
    FfmpegAudioEncoder m_encoder; // with m_writeLock
    std::unique_ptr<Output> m_output; // with m_writeLock: null while no file is open
};

// The class registry's factory (CLSID_WMAsfWriter).
HRESULT CreateAsfWriter(IUnknown* outer, REFIID riid, void** object);

} // namespace kestra::codecs
