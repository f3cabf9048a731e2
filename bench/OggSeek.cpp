// kestra-ogg-seek FILE COUNT: seeks COUNT times to random points of an Ogg
// Vorbis file in the playback graph the recorder builds (file source -> Ogg
// splitter -> Vorbis decoder -> a counting renderer, no clock), playing half
// a second after each seek (the first one positions the stopped graph). Prints, per seek, the time SetPositions took
// (flush, stop, search, restart) and the bytes the search read, as median
// and maximum.
#include "tests/filters/OggPlaybackGraph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: kestra-ogg-seek FILE.ogg COUNT\n");
        return 2;
    }
    OggPlaybackGraph playback;
    if (FAILED(playback.Build(argv[1], { .floatOutput = false, .keepSamples = false }))) {
        std::fprintf(stderr, "kestra-ogg-seek: '%s' is not an Ogg Vorbis file the splitter can read\n", argv[1]);
        return 1;
    }
    ComPtr<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    if (FAILED(playback.graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())))
        || FAILED(seeking->GetDuration(&duration)) || duration <= UNITS) {
        std::fprintf(stderr, "kestra-ogg-seek: '%s' does not play\n", argv[1]);
        return 1;
    }
    std::mt19937_64 random(1);
    std::uniform_int_distribution<LONGLONG> pick(0, duration - UNITS);
    std::vector<double> micros;
    std::vector<int64_t> bytes;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
        LONGLONG current = pick(random), stop = current + UNITS / 2;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = seeking->SetPositions(
            &current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        bytes.push_back(playback.splitter->LastSeekSearch().bytesRead);
        // The first seek positions the stopped graph, which then runs; the others seek it running.
        if (FAILED(hr) || (i == 0 && FAILED(playback.Run())) || playback.WaitForCompletion(60 * 1000) != EC_COMPLETE) {
            std::fprintf(stderr, "kestra-ogg-seek: the seek to %lld failed\n", static_cast<long long>(current));
            return 1;
        }
    }
    playback.Stop();
    std::sort(micros.begin(), micros.end());
    std::sort(bytes.begin(), bytes.end());
    std::printf("%zu seeks: SetPositions median %.0f us, max %.0f us; search read median %lld bytes, max %lld bytes\n",
        micros.size(), micros[micros.size() / 2], micros.back(), static_cast<long long>(bytes[bytes.size() / 2]),
        static_cast<long long>(bytes.back()));
    return 0;
}
