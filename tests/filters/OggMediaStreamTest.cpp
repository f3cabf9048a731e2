// Media streams in Ogg (audio with a WAVEFORMATEX, FourCC video, text): the
// header and data packet format, the embedded-samples header, and streams
// written by the recorder's multiplexer read back by its splitter in a real
// graph with the same types, times and bytes.
#include "filters/OggMediaStream.h"
#include "filters/OggMux.h"
#include "filters/OggSplitter.h"
#include "filters/OggVorbisGuids.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"
#include "tests/filters/FilterTestSupport.h"
#include "tests/filters/OggPlaybackGraph.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/StreamSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

CMediaType PcmAudioType()
{
    return PcmType(2, 8000);
}

CMediaType VideoType(const char* fourcc, int width, int height, int bits, REFERENCE_TIME perFrame)
{
    CMediaType type;
    type.InitMediaType();
    GUID subtype = MediaSubtypeFromWaveTag(0);
    std::memcpy(&subtype.Data1, fourcc, 4);
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER video {};
    video.AvgTimePerFrame = perFrame;
    video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    video.bmiHeader.biWidth = width;
    video.bmiHeader.biHeight = height;
    video.bmiHeader.biPlanes = 1;
    video.bmiHeader.biBitCount = static_cast<WORD>(bits);
    std::memcpy(&video.bmiHeader.biCompression, fourcc, 4);
    type.SetFormat(reinterpret_cast<const BYTE*>(&video), sizeof video);
    return type;
}

CMediaType TextType()
{
    CMediaType type;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Text);
    return type;
}

// One media sample as pushed into the multiplexer and expected back.
struct Sample {
    REFERENCE_TIME start, stop;
    std::vector<unsigned char> bytes;
    bool syncPoint;
};

std::vector<Sample> Samples(int count, REFERENCE_TIME length, size_t bytes, int keyEvery)
{
    std::vector<Sample> samples;
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> data(bytes);
        for (size_t b = 0; b < bytes; ++b)
            data[b] = static_cast<unsigned char>(i * 7 + b);
        samples.push_back({ i * length, (i + 1) * length, std::move(data), i % keyEvery == 0 });
    }
    return samples;
}

struct TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes)
        : path(std::filesystem::temp_directory_path() / ("kestra-media-" + std::to_string(::getpid()) + ".ogg"))
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

// The multiplexer with one test source per type, each fed on its own thread.
std::vector<uint8_t> Multiplex(const std::vector<CMediaType>& types, const std::vector<std::vector<Sample>>& streams)
{
    const auto mux = MakeCom<COggMux>(nullptr);
    const auto sink = MakeCom<kestra::test::StreamSink>();
    std::vector<ComPtr<TestSource>> sources;
    for (size_t i = 0; i < types.size(); ++i) {
        sources.push_back(MakeCom<TestSource>(types[i], 65536));
        EXPECT_EQ(sources.back()->Pin()->Connect(mux->GetPin(static_cast<int>(i) + 1), nullptr), S_OK);
    }
    EXPECT_EQ(mux->GetPin(0)->Connect(sink->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(RunFilters({ sink.Get(), mux.Get() }), S_OK);
    for (auto& source : sources)
        EXPECT_EQ(RunFilters({ source.Get() }), S_OK);
    std::vector<std::thread> feeders;
    for (size_t i = 0; i < sources.size(); ++i)
        feeders.emplace_back([&, i] {
            for (const Sample& s : streams[i])
                EXPECT_EQ(sources[i]->Push(s.bytes.data(), s.bytes.size(), &s.start, &s.stop, s.syncPoint), S_OK);
            EXPECT_EQ(sources[i]->PushEndOfStream(), S_OK);
        });
    for (auto& feeder : feeders)
        feeder.join();
    EXPECT_EQ(sink->endOfStreams(), 1);
    const std::vector<uint8_t> bytes = sink->bytes();
    for (auto& source : sources)
        source->Stop();
    StopFilters({ mux.Get(), sink.Get() });
    DisconnectFilters({ mux.Get(), sink.Get() });
    for (auto& source : sources)
        DisconnectFilters({ source.Get() });
    return bytes;
}

// The splitter behind a file source, a packet sink on each of its pins, played to the end.
struct SplitFile {
    SplitFile(const std::filesystem::path& file, bool enableAll)
    {
        EXPECT_EQ(playback.BuildSplitter(file, enableAll), S_OK);
        for (int n = 1; n < playback.splitter->GetPinCount(); ++n) {
            sinks.push_back(MakeCom<PacketSink>());
            EXPECT_EQ(playback.graph->AddFilter(sinks.back().Get(), (L"Sink " + std::to_wstring(n)).c_str()), S_OK);
            EXPECT_EQ(playback.graph->ConnectDirect(playback.splitter->GetPin(n), sinks.back()->Pin(), nullptr), S_OK);
        }
    }
    void Play()
    {
        ASSERT_EQ(playback.Run(), S_OK);
        for (auto& sink : sinks)
            for (int waited = 0; sink->EndOfStreamCount() == 0 && waited < 1000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        playback.Stop();
    }
    std::wstring PinName(int n) { return static_cast<CBasePin*>(playback.splitter->GetPin(n))->Name(); }
    CMediaType PinType(int n)
    {
        CMediaType type;
        static_cast<CBasePin*>(playback.splitter->GetPin(n))->ConnectionMediaType(&type);
        return type;
    }

    OggPlaybackGraph playback;
    std::vector<ComPtr<PacketSink>> sinks;
};

} // namespace

// Durations in the fewest bytes (none for the default length of 1); the
// count of bytes in bits 6-7 and bit 1 of the flag byte; read back alike.
TEST(MediaDataPacket, DurationBytesAndFlags)
{
    struct Case {
        int64_t duration;
        bool syncPoint;
        std::vector<unsigned char> prefix;
    };
    const Case cases[] = {
        { 1, false, { 0x00 } },
        { 1, true, { 0x08 } },
        { 0, false, { 0x40, 0x00 } },
        { 0x12, false, { 0x40, 0x12 } },
        { 0x1234, true, { 0x88, 0x34, 0x12 } },
        { 0x123456, false, { 0xC0, 0x56, 0x34, 0x12 } },
        { 0x12345678, true, { 0x0A, 0x78, 0x56, 0x34, 0x12 } },
    };
    MediaStreamHeader header;
    header.timeUnit = 10000;
    header.samplesPerUnit = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        unsigned char prefix[kMediaPrefixMax] {};
        const size_t n = MediaDataPrefix(c.duration, 1, c.syncPoint, prefix);
        EXPECT_EQ(std::vector<unsigned char>(prefix, prefix + n), c.prefix);

        std::vector<unsigned char> packet(prefix, prefix + n);
        packet.push_back(0xAB);
        MediaPacketizer packetizer(header);
        ogg_packet op {};
        op.packet = packet.data();
        op.bytes = static_cast<long>(packet.size());
        op.granulepos = 500;
        packetizer.PacketIn(op);
        MediaTimedPacket timed;
        ASSERT_TRUE(packetizer.NextPacket(timed));
        EXPECT_EQ(timed.duration, c.duration);
        EXPECT_EQ(timed.syncPoint, c.syncPoint);
        EXPECT_EQ(timed.bytes, std::vector<unsigned char> { 0xAB });
        EXPECT_EQ(timed.start, 500 * 10000);
        EXPECT_EQ(timed.stop, (500 + c.duration) * 10000);
    }
    // A packet without a position follows its predecessor; after a gap in
    // the numbering it waits for the next stamped packet and is placed back
    // from it by its duration.
    MediaPacketizer packetizer(header);
    unsigned char data[] = { 0x40, 20, 1 };
    ogg_packet op {};
    op.packet = data;
    op.bytes = 3;
    std::vector<int64_t> granules;
    for (const auto& [packetNo, granule] : { std::pair { 5, 100 }, { 6, -1 }, { 8, -1 }, { 9, 200 } }) {
        op.packetno = packetNo;
        op.granulepos = granule;
        packetizer.PacketIn(op);
        for (MediaTimedPacket timed; packetizer.NextPacket(timed);)
            granules.push_back(timed.granule);
    }
    EXPECT_EQ(granules, (std::vector<int64_t> { 100, 120, 180, 200 }));
}

// Headers from live types read back as the types the splitter offers; a
// header whose size reaches past its packet, or without a time unit, is none.
TEST(MediaStreamHeader, FromTypesAndBack)
{
    const auto audio = MediaStreamHeaderFromType(PcmAudioType(), 4096);
    ASSERT_TRUE(audio);
    const auto packet = MediaStreamHeaderPacket(*audio);
    ASSERT_EQ(packet.size(), 57u);
    EXPECT_EQ(std::memcmp(packet.data(), "\x01" "audio\0\0\0" "0001", 13), 0);
    const auto read = ParseMediaStreamHeader(packet.data(), packet.size());
    ASSERT_TRUE(read);
    const CMediaType type = MediaStreamType(*read);
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_PCM);
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.Format());
    EXPECT_EQ(wave->wFormatTag, 1);
    EXPECT_EQ(wave->nChannels, 2);
    EXPECT_EQ(wave->nSamplesPerSec, 8000u);
    EXPECT_EQ(wave->nBlockAlign, 4);
    EXPECT_EQ(wave->wBitsPerSample, 16);
    EXPECT_EQ(wave->nAvgBytesPerSec, 32000u);
    EXPECT_EQ(read->bufferSize, 4096);

    const auto text = MediaStreamHeaderFromType(TextType(), 100);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->timeUnit, 10000);
    EXPECT_EQ(text->bufferSize, 16384);

    auto truncated = packet;
    truncated.resize(40);
    EXPECT_FALSE(ParseMediaStreamHeader(truncated.data(), truncated.size()));
    auto oversized = packet;
    oversized[13] = 60; // size 60 in a 56-byte structure
    EXPECT_FALSE(ParseMediaStreamHeader(oversized.data(), oversized.size()));
    auto noUnit = packet;
    std::memset(noUnit.data() + 17, 0, 8);
    EXPECT_FALSE(ParseMediaStreamHeader(noUnit.data(), noUnit.size()));
}

// The "Direct Show Samples embedded in Ogg" header: a serialised media
// type read at its fixed offsets; another format type is no media header.
TEST(MediaStreamHeader, EmbeddedSamples)
{
    std::vector<unsigned char> video(124 + sizeof(VIDEOINFOHEADER), 0);
    video[0] = 0x01;
    std::memcpy(video.data() + 1, "Direct Show Samples embedded in Ogg", 35);
    const int32_t bufferSize = 100000;
    std::memcpy(video.data() + 40, &bufferSize, 4);
    const GUID subtype = MakeGuid("47504A4D-0000-0010-8000-00AA00389B71"); // MJPG
    std::memcpy(video.data() + 68, &subtype, 16);
    const uint32_t videoInfo = 0x05589F80;
    std::memcpy(video.data() + 96, &videoInfo, 4);
    const int64_t perFrame = 333667;
    const int32_t width = 320, height = 240;
    const int16_t bits = 24;
    std::memcpy(video.data() + 164, &perFrame, 8);
    std::memcpy(video.data() + 176, &width, 4);
    std::memcpy(video.data() + 180, &height, 4);
    std::memcpy(video.data() + 186, &bits, 2);
    const auto header = ParseMediaStreamHeader(video.data(), video.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, MediaStreamKind::Video);
    EXPECT_EQ(std::memcmp(header->subtype.data(), "MJPG", 4), 0);
    EXPECT_EQ(header->timeUnit, perFrame);
    EXPECT_EQ(header->width, 320);
    EXPECT_EQ(header->height, 240);
    EXPECT_EQ(header->bitsPerSample, 24);
    EXPECT_EQ(header->bufferSize, bufferSize);
    EXPECT_EQ(*MediaStreamType(*header).Subtype(), subtype);

    std::vector<unsigned char> audio(video.begin(), video.begin() + 124);
    const uint32_t waveFormat = 0x05589F81;
    std::memcpy(audio.data() + 96, &waveFormat, 4);
    WAVEFORMATEX wave { 0x55, 1, 22050, 4000, 1, 0, 3 };
    audio.resize(124 + sizeof wave + 3);
    std::memcpy(audio.data() + 124, &wave, sizeof wave);
    audio[142] = 7;
    audio[143] = 8;
    audio[144] = 9;
    const auto mp3 = ParseMediaStreamHeader(audio.data(), audio.size());
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->kind, MediaStreamKind::Audio);
    EXPECT_EQ(*MediaStreamType(*mp3).Subtype(), MEDIASUBTYPE_MP3);
    EXPECT_EQ(mp3->samplesPerUnit, 22050);
    EXPECT_EQ(mp3->extra, (std::vector<unsigned char> { 7, 8, 9 }));

    const uint32_t other = 0x05589F82;
    std::memcpy(audio.data() + 96, &other, 4);
    EXPECT_FALSE(ParseMediaStreamHeader(audio.data(), audio.size()));
    EXPECT_FALSE(ParseMediaStreamHeader(video.data(), 150)); // the format block cut off
}

// PCM audio, FourCC video and text written by the multiplexer come back from
// the splitter with the types of their headers, the same times and bytes,
// and the sync points; the header pages come first.
TEST(MediaStreams, MultiplexedStreamsReadBack)
{
    const std::vector<CMediaType> types
        = { PcmAudioType(), VideoType("MJPG", 64, 48, 24, 400000), TextType() };
    const std::vector<std::vector<Sample>> streams = {
        Samples(80, 250000, 800, 1), // 25 ms of 8 kHz stereo 16-bit each
        Samples(50, 400000, 3000, 10), // 25 frames a second, a key frame every tenth
        { { 0, 15000000, { 'H', 'i' }, true }, { 20000000, 30000000, { 'B', 'y', 'e' }, true } },
    };
    const auto bytes = Multiplex(types, streams);
    const auto pages = ParseOggPages(bytes);
    for (int serial = 0; serial < 3; ++serial) {
        std::vector<OggPageInfo> own;
        for (const auto& page : pages)
            if (page.serial == serial)
                own.push_back(page);
        ASSERT_GE(own.size(), 3u);
        EXPECT_TRUE(own[0].bos);
        EXPECT_EQ(own[0].packets, 1);
        EXPECT_EQ(own[1].packets, 1);
        EXPECT_TRUE(own.back().eos);
    }
    TempFile file(bytes);
    SplitFile split(file.path, true);
    ASSERT_EQ(split.playback.splitter->GetPinCount(), 4);
    EXPECT_EQ(split.PinName(1), L"Audio 0");
    EXPECT_EQ(split.PinName(2), L"Video 1");
    EXPECT_EQ(split.PinName(3), L"Subtitle 2");

    const CMediaType audio = split.PinType(1);
    EXPECT_EQ(*audio.Type(), MEDIATYPE_Audio);
    EXPECT_EQ(*audio.Subtype(), MEDIASUBTYPE_PCM);
    ASSERT_EQ(audio.FormatLength(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(std::memcmp(audio.Format(), types[0].Format(), sizeof(WAVEFORMATEX)), 0);
    const CMediaType video = split.PinType(2);
    EXPECT_EQ(*video.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*video.Subtype(), *types[1].Subtype());
    EXPECT_TRUE(video.IsTemporalCompressed());
    ASSERT_EQ(video.FormatLength(), 1128u);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(video.Format());
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
    EXPECT_EQ(info->bmiHeader.biWidth, 64);
    EXPECT_EQ(info->bmiHeader.biHeight, 48);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(std::memcmp(&info->bmiHeader.biCompression, "MJPG", 4), 0);
    EXPECT_EQ(*split.PinType(3).Type(), MEDIATYPE_Text);

    split.Play();
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        auto received = split.sinks[s]->Samples();
        EXPECT_EQ(split.sinks[s]->EndOfStreamCount(), 1);
        if (s == 2) {
            // The empty text that clears the screen first.
            ASSERT_FALSE(received.empty());
            EXPECT_EQ(received.front().bytes, std::vector<unsigned char> { 0 });
            EXPECT_EQ(received.front().start, 0);
            EXPECT_EQ(received.front().stop, 1);
            received.erase(received.begin());
        }
        ASSERT_EQ(received.size(), streams[s].size());
        for (size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i].start, streams[s][i].start) << i;
            EXPECT_EQ(received[i].stop, streams[s][i].stop) << i;
            EXPECT_EQ(received[i].bytes, streams[s][i].bytes) << i;
        }
    }
}

// With alternative streams off, a text stream sits behind the "no
// subtitles" stream, whose pin delivers an empty text for every second.
TEST(MediaStreams, TextStreamsStartBehindNoSubtitles)
{
    const auto bytes = Multiplex({ PcmAudioType(), TextType() },
        { Samples(120, 250000, 800, 1), { { 10000000, 20000000, { 'H', 'i' }, true } } });
    TempFile file(bytes);
    SplitFile split(file.path, false);
    ASSERT_EQ(split.playback.splitter->GetPinCount(), 3);
    EXPECT_EQ(split.PinName(2), L"Subtitle 65535");
    split.Play();
    const auto received = split.sinks[1]->Samples();
    ASSERT_EQ(received.size(), 3u); // 3 s of audio
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].bytes, std::vector<unsigned char> { 0 });
        EXPECT_EQ(received[i].start, static_cast<REFERENCE_TIME>(i) * UNITS);
        EXPECT_EQ(received[i].stop, static_cast<REFERENCE_TIME>(i + 1) * UNITS);
    }
}
