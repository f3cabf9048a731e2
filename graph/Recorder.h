// Recorder: the recording graph, built from the stored settings, and its
// run, pause and stop.
//
// Every graph has the same front: the chosen capture device ("Audio Source",
// format from its device settings) → infinite pin tee ("Tee"), optionally
// with a preview branch from another tee output to the default renderer.
// Behind the tee each format has its chain:
//   200 WMA: "ASF Mux" (the platform's ASF writer, which writes the file);
//   201 MP3: "MP3 Compressor" → "WAVE Writer" → "File Writer" (MPEG audio
//            in a WAV container, format tag 0x55);
//   202 OGG: "Ogg compressor" → "Ogg Mux" → "File Writer";
//   203 WAV: [optional "WAV Compressor"] → "WAVE Writer" → "File Writer".
// The graph runs without a reference clock (the device paces it) and is
// registered in the running object table while it exists.
//
// Ending a recording drains it: the capture pin is asked to end its stream,
// which delivers all it captured and then end of stream, so the encoders
// flush and the writers finish their files; the graph is stopped once the
// filter that writes the file reports completion (or after 5 s). The preview
// renderer is not waited for: its completion would only come once the sound
// server has played out what it holds. A streaming failure (a full disk, an
// encoder error, a lost device) ends the recording the same way, keeping
// what was written: the owner, told of graph events by the notify message,
// calls HandleEvents, which reports the failure. A failure anywhere but in
// the preview branch means the file's chain can no longer complete, so the
// graph is stopped at once instead of waiting out the 5 s.
//
// Used on the user-interface thread only; the graph streams on the
// platform's threads.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/MessageTarget.h"
#include "platform/dshow/Interfaces.h"
#include "settings/SettingsRecords.h"

#include <string>
#include <vector>

class Recorder {
public:
    // How long Run and Stop wait for the graph's state change, and Stop for
    // the drained stream's completion.
    static constexpr long kStateTimeoutMs = 5000;

    Recorder() = default;
    virtual ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The file the graph writes (UTF-8 path) and where graph events are
    // announced: notifyMessage posted to notifyWindow (none when null).
    void SetOutput(const std::string& fileName, HWND window, UINT message);
    bool HasGraph() const { return graph != nullptr; }

    // Builds the graph for `format` from the stored settings; the first
    // failure is returned and what was built stays for Teardown.
    HRESULT Build();
    // Run, then the state with a 5 s time-out; that result.
    HRESULT Run();
    HRESULT Pause();
    // Drains and stops (see above); S_FALSE without a graph.
    HRESULT Stop();
    // Withdraws the registration and releases the graph; does not stop it.
    HRESULT Teardown();

    // Takes the graph's queued events. After a streaming failure the
    // recording is stopped (drained, what was written kept) and the failure's
    // HRESULT returned; otherwise S_OK. A failure that came while Stop
    // drained the graph is returned by the next call.
    HRESULT HandleEvents();

    // Written by the owner before each Build.
    int format = 0; // FormatCode: 200 WMA, 201 MP3, 202 OGG, 203 WAV
    int wmaCodecIndex = 0;
    int wmaFormatValue = 0;
    bool wmaVbr = false;

private:
    HRESULT StartChain(IBaseFilter** source, IBaseFilter** tee);
    HRESULT BuildMp3OrWav();
    HRESULT BuildOgg();
    HRESULT BuildWma();
    HRESULT AddFileWriter(IBaseFilter** writer);
    HRESULT AddPreview(IBaseFilter* tee);
    HRESULT EndCapture();
    // Stops after a failure; HandleEvents returns the result it hands back.
    HRESULT StopAfterFailure(HRESULT failure, LONG_PTR filter);
    bool InPreview(LONG_PTR filter) const;

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> source; // the capture filter, whose stream Stop ends
    ComPtr<IBaseFilter> writer; // the filter that writes the file, whose completion Stop waits for
    std::vector<ComPtr<IBaseFilter>> previewBranch; // the preview branch's filters, behind the tee
    bool chainFailed = false; // the file's chain failed this run: it cannot complete
    HRESULT drainFailure = S_OK; // a failure taken from the events while Stop drained
    HWND notifyWindow = nullptr;
    std::wstring outputFile;
    std::string deviceName; // the capture device of the built graph
    UINT notifyMessage = 0;
    DWORD rotCookie = 0;
};

// The stored settings of the current device with the recorder's defaults.
DeviceSettings CurrentDeviceSettings();

// Through the encoder's IMP3AudioEncProperties: the settings in the
// encoder's order; the OR of all results.
HRESULT ConfigureMp3Encoder(IBaseFilter* encoder, const Mp3Settings& settings);
// The Vorbis encoder's output format block from the Ogg settings and the
// device's channels and rate.
HRESULT ConfigureVorbisEncoder(IBaseFilter* encoder, const OggSettings& settings, const DeviceSettings& device);
