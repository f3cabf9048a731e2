// A recorder process for the recovery tests: records with the product's
// Recorder, from the stored device and settings, into a new CaptureTempFile
// until it is killed. Once the graph runs it writes the capture file's path
// to the file named by its second argument.
//
//   kestra_capture_driver FORMAT READY_FILE     FORMAT: 200 WMA ... 203 WAV
#include "app/CaptureTempFile.h"
#include "graph/Recorder.h"
#include "platform/audio/AudioServices.h"
#include "platform/codecs/EncoderServices.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FORMAT READY_FILE\n", argv[0]);
        return 2;
    }
    kestra::audio::RegisterAudioServices();
    kestra::codecs::RegisterEncoderServices();
    const auto format = static_cast<FormatCode>(std::stoi(argv[1]));
    std::string error;
    const std::unique_ptr<CaptureTempFile> capture = CaptureTempFile::Create(format, error);
    if (!capture) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Recorder recorder;
    recorder.format = static_cast<int>(format);
    recorder.SetOutput(capture->Path(), nullptr, 0);
    const HRESULT built = recorder.Build();
    const HRESULT ran = SUCCEEDED(built) ? recorder.Run() : built;
    if (FAILED(ran)) {
        std::fprintf(stderr, "recording failed: 0x%08x\n", static_cast<unsigned>(ran));
        return 1;
    }
    const std::string ready = argv[2];
    std::ofstream(ready + ".part") << capture->Path();
    std::rename((ready + ".part").c_str(), ready.c_str());
    for (;;)
        ::pause();
}
