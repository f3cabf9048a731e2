// kestra-wma-encode IN.wav OUT.wma: the WMA chain of a recording on a 16-bit
// PCM WAV file: the ASF writer, configured from the stored WMA settings as a
// WMA recording configures it, takes the file's audio and writes OUT. The WMA
// benchmark runs it against ffmpeg encoding the same file with wmav2.
#include "app/ErrorText.h"
#include "app/cli/ChainGraph.h"
#include "app/cli/PcmWavReader.h"
#include "platform/codecs/EncoderServices.h"
#include "platform/dshow/ClassRegistry.h"
#include "settings/SettingsStore.h"
#include "wm/WmaWriterSettings.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace kestra;
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestra-wma-encode IN.wav OUT.wma\n");
        return 2;
    }
    codecs::RegisterEncoderServices();
    SettingsStore store;
    store.ensureDefaults();
    WmaSettings settings;
    store.readWmaSettings(&settings);

    cli::PcmWavReader reader;
    std::string error;
    if (!reader.open(argv[1], &error)) {
        std::fprintf(stderr, "kestra-wma-encode: %s\n", error.c_str());
        return 1;
    }
    ComPtr<IBaseFilter> writer;
    ComPtr<IFileSinkFilter2> sink;
    ComPtr<IConfigAsfWriter> config;
    HRESULT hr = CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(writer.GetAddressOf()));
    if (SUCCEEDED(hr))
        hr = writer.As(&sink);
    if (SUCCEEDED(hr))
        hr = sink->SetFileName(std::filesystem::path(argv[2]).wstring().c_str(), nullptr);
    if (SUCCEEDED(hr))
        hr = writer.As(&config);
    if (SUCCEEDED(hr))
        hr = applyWmaSettings(config.Get(), settings);
    if (FAILED(hr)) {
        std::fprintf(stderr, "kestra-wma-encode: the Windows Media writer could not be set up\n");
        return 1;
    }
    IBaseFilter* chain[] = { writer.Get() };
    cli::ChainFailure failure;
    if (FAILED(cli::runPcmFileThroughChain(reader, chain, &failure))) {
        std::fprintf(stderr, "kestra-wma-encode: the %s step failed (%s)\n", failure.step.c_str(),
            ErrorText(failure.hr).c_str());
        return 1;
    }
    return 0;
}
