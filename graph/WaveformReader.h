// The waveform reader: the graph that decodes an audio file into the
// waveform dump, run without a clock so that the file is read as fast as it
// decodes:
//   "Music Source" → "Splitter" (Ogg splitter) → "Decoder" (Vorbis decoder)
//                  → "Dravik Waveform Reader Filter"          (Ogg files)
//   "Music Source" → the registered decoder (FFmpeg) → "Dravik Waveform
//                  Reader Filter"                             (other files)
// The graph's events go to the notify window as UM_READER_EVENT with the
// graph as instance data; completion (or EC_ERRORABORT) tells the owner to
// Stop, Teardown and read the data file with ReadWaveformFile.
//
// The decoders must be registered first (RegisterDecoderServices,
// RegisterOggPlaybackFilters). Threads: every call on the application's
// thread; the graph streams on its source threads.
#pragma once

#include "graph/WaveformDump.h"
#include "platform/com/ComPtr.h"
#include "platform/com/MessageTarget.h"
#include "platform/dshow/Interfaces.h"

#include <string>
#include <vector>

inline constexpr UINT UM_READER_EVENT = 0x661;

// True when the file begins like an Ogg stream ("OggS"): its first 4 bytes,
// up to a zero byte and in lower case, contain "ogg". False when the file
// cannot be read.
bool IsOggFile(const std::string& path);

// The Ogg decoding the reader and the player share: "Splitter" (Ogg
// splitter) and "Decoder" (Vorbis decoder) added to the graph and connected
// behind `source`; the decoder, whose output gives PCM, in `decoder`.
HRESULT AddOggDecoding(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter** decoder);

class WaveformReader {
public:
    WaveformReader() = default;
    WaveformReader(const WaveformReader&) = delete;
    WaveformReader& operator=(const WaveformReader&) = delete;
    ~WaveformReader();

    // The audio file, the data file to write (see CreateWaveformDataFile)
    // and the window told about the graph's events (may be null).
    void SetFiles(const std::string& source, const std::string& dataFile, HWND window);
    // Builds the graph and runs it; the result of the wait (at most 1000 ms)
    // for the running state. E_NOINTERFACE for a graph without event or
    // control interfaces.
    HRESULT Start();
    // Detaches the window and stops the graph, waiting for it; false when the
    // graph offers no event or control interface.
    bool Stop();
    // Stop, the running object table entry withdrawn, the graph released.
    void Teardown();

    IGraphBuilder* Graph() const { return graph.Get(); }
    // True when a full disk stopped the dump of the last run (show
    // kDumpFullDiskMessage); still answered after Teardown.
    bool StoppedByFullDisk() const;

private:
    // Tears down the graph of an earlier Start, then builds a new one.
    HRESULT Build();
    void releaseGraph();

    ComPtr<IGraphBuilder> graph;
    std::wstring sourceFile;
    std::wstring dataFile;
    HWND notifyWindow = nullptr;
    DWORD rotCookie = 0;
    ComPtr<CDKWaveformDumpFilter> dump;
};

// The waveform of a file as the document keeps it: its duration and one
// value per point in -1..1.
struct Waveform {
    double duration = 0.0;
    std::vector<float> samples;
};

// Reads a waveform data file. False when it is missing or unreadable, its
// header is longer than 68 characters or not the dump's, or its duration is
// 0. Points that are not numbers count as 0. A file whose two peaks both
// pass a tenth of full scale is scaled so that its loudest positive point is
// 1.0 and its loudest negative point -1.0; a quieter side is scaled as if its
// peak were a tenth of full scale (16-bit: 10/32767 and 10/32768, 8-bit:
// 10/127 and 10/128 per unit), so a quiet file is drawn ten times louder
// than it is and silence stays flat.
bool ReadWaveformFile(const std::string& path, Waveform& waveform);

// Creates an empty, uniquely named data file in the user's private working
// folder ($XDG_CACHE_HOME/kestra, else ~/.cache/kestra, mode 0700): two
// readers, in one process or in two, never share one. Empty and errno set
// when it cannot be created. The caller removes the file when done.
std::string CreateWaveformDataFile();
