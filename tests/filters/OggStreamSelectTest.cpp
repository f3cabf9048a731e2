// Choosing among an Ogg file's streams: chapter times and names and the
// LANGUAGE comment read from the streams' comments, and the splitter's
// IAMStreamSelect over files with two Vorbis streams and with text streams,
// played in a real graph after a switch.
#include "filters/OggChapters.h"
#include "filters/OggMediaStream.h"
#include "filters/OggSplitter.h"
#include "filters/TimeScale.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/MediaGuids.h"
#include "tests/filters/FilterTestSupport.h"
#include "tests/filters/OggPlaybackGraph.h"
#include "tests/filters/OggTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// One logical stream to write: its header packets, then data packets with
// the granule position each page ends with.
struct StreamSpec {
    // Serial number given to ogg_stream_init. The decoded reference is keyed by it, so a test can
    // pick one stream by serial, as with reference.at(11) below.
    int serial;
    // WriteOgg reads headers[0] unconditionally for the beginning page, so every spec needs at
    // least one header; the rest follow with granule 0.
    std::vector<Bytes> headers;
    // Each packet goes on a page of its own, so the granule given here becomes that page's granule
    // position.
    std::vector<std::pair<Bytes, int64_t>> packets;
};

// Builds a Vorbis comment header packet with libvorbis from tag/value pairs, so a stream can carry
// LANGUAGE and CHAPTER comments without re-encoding its audio.
Bytes CommentHeader(const std::vector<std::pair<const char*, const char*>>& tags)
{
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const auto& [tag, value] : tags)
        vorbis_comment_add_tag(&comment, tag, value);
    ogg_packet packet {};
    vorbis_commentheader_out(&comment, &packet);
    // The bytes are copied out before ogg_packet_clear frees the buffer that
    // vorbis_commentheader_out allocated.
    Bytes bytes(packet.packet, packet.packet + packet.bytes);
    ogg_packet_clear(&packet);
    vorbis_comment_clear(&comment);
    return bytes;
}

// Every packet on a page of its own: the beginning pages first, then the
// other headers, then the data pages of the streams in turn.
Bytes WriteOgg(const std::vector<StreamSpec>& streams)
{
    Bytes file;
    std::vector<ogg_stream_state> states(streams.size());
    // Flushing after every packetin forces a page per packet, and the loop drains every page a
    // large packet may span. b_o_s marks packet 0 and e_o_s marks the stream's last data packet.
    const auto put = [&](size_t s, const Bytes& bytes, int64_t granule, int64_t packetNo, bool last) {
        ogg_packet packet {};
        packet.packet = const_cast<unsigned char*>(bytes.data());
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = packetNo == 0;
        packet.e_o_s = last;
        packet.granulepos = granule;
        packet.packetno = packetNo;
        ogg_stream_packetin(&states[s], &packet);
        ogg_page page;
        while (ogg_stream_flush(&states[s], &page)) {
            file.insert(file.end(), page.header, page.header + page.header_len);
            file.insert(file.end(), page.body, page.body + page.body_len);
        }
    };
    // Ogg requires all beginning-of-stream pages before any other page, so each stream's first
    // header is written here before anything else.
    for (size_t s = 0; s < streams.size(); ++s) {
        ogg_stream_init(&states[s], streams[s].serial);
        put(s, streams[s].headers[0], 0, 0, false);
    }
    // The remaining headers of every stream come before any data page, with packet numbers
    // continuing from 1.
    for (size_t s = 0; s < streams.size(); ++s)
        for (size_t h = 1; h < streams[s].headers.size(); ++h)
            put(s, streams[s].headers[h], 0, static_cast<int64_t>(h), false);
    // The data pages interleave one packet per stream per round. A stream with fewer packets drops
    // out after its last one, which carries e_o_s.
    size_t most = 0;
    for (const auto& stream : streams)
        most = std::max(most, stream.packets.size());
    for (size_t i = 0; i < most; ++i)
        for (size_t s = 0; s < streams.size(); ++s)
            if (i < streams[s].packets.size())
                put(s, streams[s].packets[i].first, streams[s].packets[i].second,
                    static_cast<int64_t>(streams[s].headers.size() + i), i + 1 == streams[s].packets.size());
    // The file already holds copies of every page's header and body, so the stream states can be
    // cleared here.
    for (auto& state : states)
        ogg_stream_clear(&state);
    return file;
}

// A mono 8 kHz Vorbis stream of a tone at `hz`, with the given comments.
StreamSpec VorbisStream(int serial, float hz, const std::vector<std::pair<const char*, const char*>>& tags)
{
    // Two seconds of mono at 8 kHz gives 16000 samples; 6.2831853 is 2π, so each sample is a sine
    // at `hz`.
    std::vector<float> pcm(2 * 8000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.5f * std::sin(6.2831853f * hz * static_cast<float>(i) / 8000);
    // EncodeVorbis returns the three headers first. The middle one is replaced by a comment header
    // with the given tags. Data packet start times are turned back into frame counts to serve as
    // granules.
    const auto packets = EncodeVorbis(1, 8000, pcm);
    StreamSpec spec { serial, { packets[0].bytes, CommentHeader(tags), packets[2].bytes }, {} };
    for (size_t i = 3; i < packets.size(); ++i)
        spec.packets.push_back({ packets[i].bytes, TimeToFrames(packets[i].start, 8000) });
    return spec;
}

// Writes the bytes to a temporary path named by the process id and deletes the file when the
// object is destroyed.
struct TempFile {
    explicit TempFile(const Bytes& bytes)
        : path(std::filesystem::temp_directory_path() / ("kestra-select-" + std::to_string(::getpid()) + ".ogg"))
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

// Everything one IAMStreamSelect::Info call reports. hr is kept so a test can check refusals; the
// other fields stay zeroed when it fails.
struct StreamInfo {
    HRESULT hr;
    GUID major;
    DWORD flags;
    LCID locale;
    DWORD group;
    std::wstring name;
};

// object and unk start as the non-null value 1, so the nullptr checks prove the splitter wrote
// null into them rather than leaving them untouched.
StreamInfo Info(IAMStreamSelect* select, LONG index)
{
    StreamInfo info {};
    AM_MEDIA_TYPE* type = nullptr;
    WCHAR* name = nullptr;
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    IUnknown* unk = reinterpret_cast<IUnknown*>(1);
    info.hr = select->Info(index, &type, &info.flags, &info.locale, &info.group, &name, &object, &unk);
    if (FAILED(info.hr))
        return info;
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(unk, nullptr);
    // The caller owns the media type and the task-memory name, so both are copied out before being
    // freed.
    info.major = type->majortype;
    info.name = name;
    DeleteMediaType(type);
    CoTaskMemFree(name);
    return info;
}

} // namespace

// Times are in 100 ns units. For example, "1:05" is 65 s × 10^7 = 650,000,000, and "01:02:03.500"
// is 3723.5 s, giving 37,235,000,000.
TEST(OggChapters, ChapterTimeTexts)
{
    struct Case {
        const char* text;
        std::optional<int64_t> time;
    };
    const Case cases[] = {
        { "01:02:03.500", 37'235'000'000 },
        { "1:05", 650'000'000 },
        { "00:01:00.000", 600'000'000 },
        { "12:34", 7'540'000'000 },
        { "7", 70'000'000 },
        { "02.25", 22'500'000 },
        { "100:00:00.000", 3'600'000'000'000 },
        { "00:00:01.1234567", 11'234'567 },
        { "00:00:01.12345678", std::nullopt }, // more than seven fraction digits
        { "1:2:03.500", std::nullopt }, // one minute digit before the hours
        { "1:05.5", std::nullopt }, // with a fraction, two minute digits
        { "01:0x:00.000", std::nullopt },
        { "00:01:00,000", std::nullopt },
        { "1:", std::nullopt },
        { ".5", std::nullopt },
        { "1::05", std::nullopt },
        { "99999999999999999999", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseChapterTime(c.text), c.time) << c.text;
}

// Chapters are read from CHAPTER01 in order until a number is missing, so CHAPTER05 is dropped. A
// bad time still keeps the chapter with time 0, and a missing name becomes "Chapter N". Names are
// cut to 31 characters.
TEST(OggChapters, ChaptersFromComments)
{
    vorbis_comment comments;
    vorbis_comment_init(&comments);
    vorbis_comment_add_tag(&comments, "CHAPTER01", "00:01:00.000");
    vorbis_comment_add_tag(&comments, "CHAPTER01NAME", "Intro");
    vorbis_comment_add_tag(&comments, "CHAPTER02", "00:02:0x.000");
    vorbis_comment_add_tag(&comments, "CHAPTER03", "1:05");
    vorbis_comment_add_tag(&comments, "CHAPTER03NAME", "A name longer than thirty-one characters");
    vorbis_comment_add_tag(&comments, "CHAPTER05", "00:09:00.000"); // after the missing fourth: not read
    const auto chapters = ReadChapters(comments);
    vorbis_comment_clear(&comments);
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0].name, "Intro");
    EXPECT_EQ(chapters[0].time, 600'000'000);
    EXPECT_EQ(ChapterDisplayName(chapters[0]), L"00:01:00.000 Intro");
    EXPECT_EQ(chapters[1].name, "Chapter 2");
    EXPECT_EQ(chapters[1].time, 0);
    EXPECT_EQ(chapters[2].name, "A name longer than thirty-one c");
    EXPECT_EQ(ChapterDisplayName(chapters[2]), L"00:01:05.000 A name longer than thirty-one c");
}

// The ids are Windows primary language identifiers (English 9, German 7, French 12). "off" maps to
// English while "Off" does not, and codes such as "eng", null and the empty string give 0.
TEST(OggChapters, LanguageIdentifiers)
{
    struct Case {
        const char* language;
        uint16_t id;
    };
    const Case cases[] = {
        { nullptr, 0 }, { "english", 9 }, { "English (UK)", 9 }, { "off", 9 }, { "Off", 0 }, { "German", 7 },
        { "french", 12 }, { "Spanish", 10 }, { "Japanese", 17 }, { "Croatian", 26 }, { "Serbian", 26 },
        { "Klingon", 0 }, { "", 0 }, { "eng", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageIdentifier(c.language), c.id) << (c.language ? c.language : "(none)");
}

// Two Vorbis streams: one group, the first enabled; chapters listed after
// the streams; enabling the second plays it instead.
TEST(OggStreamSelect, TwoVorbisStreamsAndChapters)
{
    // Only the English stream (serial 10) carries chapters, two of them, and the second has no
    // name.
    const auto english = VorbisStream(10, 440, { { "LANGUAGE", "english" }, { "CHAPTER01", "00:00:01.000" },
                                                   { "CHAPTER01NAME", "Intro" }, { "CHAPTER02", "00:00:02.500" } });
    const auto german = VorbisStream(11, 1250, { { "LANGUAGE", "German" } });
    const Bytes bytes = WriteOgg({ english, german });
    // This full decode keyed by serial is the reference for the German stream played after the
    // switch.
    const auto reference = DecodeVorbisStreams(bytes);
    TempFile file(bytes);

    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(file.path), S_OK);
    // Both audio streams share one group, so only one decoder is built.
    ASSERT_EQ(playback.decoders.size(), 1u);
    ComPtr<IAMStreamSelect> select;
    ASSERT_EQ(playback.splitter->QueryInterface(IID_PPV_ARGS(select.GetAddressOf())), S_OK);
    DWORD count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    // Four entries: the two audio streams, then the two chapters.
    ASSERT_EQ(count, 4u);

    const StreamInfo first = Info(select.Get(), 0), second = Info(select.Get(), 1);
    EXPECT_EQ(first.major, MEDIATYPE_Audio);
    EXPECT_EQ(first.name, L"Audio english");
    EXPECT_EQ(first.locale, 9u);
    EXPECT_EQ(first.group, 0u);
    EXPECT_EQ(first.flags, AMSTREAMSELECTINFO_ENABLED);
    EXPECT_EQ(second.name, L"Audio German");
    EXPECT_EQ(second.locale, 7u);
    EXPECT_EQ(second.group, 0u);
    EXPECT_EQ(second.flags, 0u);
    const StreamInfo intro = Info(select.Get(), 2), chapter2 = Info(select.Get(), 3);
    EXPECT_EQ(intro.major, MEDIATYPE_Video);
    EXPECT_EQ(intro.name, L"00:00:01.000 Intro");
    // Chapters report group -16 seen as a DWORD, which keeps them apart from the streams' group 0.
    EXPECT_EQ(intro.group, static_cast<DWORD>(-16));
    EXPECT_EQ(intro.locale, 0u);
    EXPECT_EQ(intro.flags, 0u); // the graph is at 0, before the first chapter
    EXPECT_EQ(chapter2.name, L"00:00:02.500 Chapter 2");
    // Indexes past the last entry and below zero are refused; Info returns before touching any
    // other field.
    EXPECT_EQ(Info(select.Get(), 4).hr, E_INVALIDARG);
    EXPECT_EQ(Info(select.Get(), -1).hr, E_INVALIDARG);

    // Chapters only list; an index out of range is refused.
    EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    // Enabling a chapter returns S_OK but changes no stream, as the next check shows.
    EXPECT_EQ(select->Enable(4, AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);
    EXPECT_EQ(Info(select.Get(), 0).flags, AMSTREAMSELECTINFO_ENABLED);

    // Enabling the second stream of group 0 disables the first one.
    ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    EXPECT_EQ(Info(select.Get(), 0).flags, 0u);
    EXPECT_EQ(Info(select.Get(), 1).flags, AMSTREAMSELECTINFO_ENABLED);
    ASSERT_EQ(playback.Run(), S_OK);
    ASSERT_EQ(playback.WaitForCompletion(20000), EC_COMPLETE);
    // After the switch, the single sink must carry exactly the German tone (serial 11), with the
    // same length and matching sample by sample.
    const auto played = playback.sinks[0]->Channels().at(0);
    const auto& expected = reference.at(11).pcm.at(0);
    ASSERT_EQ(played.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < played.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(played[i]) - expected[i]));
    EXPECT_LE(worst, 1e-6);
}

// A text stream sits behind the "no subtitles" stream in its group; enabling
// it makes the group's pin deliver its texts.
TEST(OggStreamSelect, TextStreamsAndNoSubtitles)
{
    CMediaType textType;
    textType.InitMediaType();
    textType.SetType(&MEDIATYPE_Text);
    const auto header = *MediaStreamHeaderFromType(textType, 0);
    // Each text packet gets a prefix built from a 1000 ms duration and the header's default
    // length, followed by the text. The granule is the start time in ms.
    const auto dataPacket = [&](int64_t ms, const char* text) {
        unsigned char prefix[kMediaPrefixMax];
        const size_t n = MediaDataPrefix(1000, header.defaultLength, true, prefix);
        Bytes bytes(prefix, prefix + n);
        bytes.insert(bytes.end(), text, text + std::strlen(text));
        return std::pair { bytes, ms };
    };
    // The French text stream (serial 20) has a stream header and a LANGUAGE comment, with texts at
    // 500 ms and 1200 ms.
    const StreamSpec french { 20, { MediaStreamHeaderPacket(header), CommentHeader({ { "LANGUAGE", "French" } }) },
        { dataPacket(500, "Bonjour"), dataPacket(1200, "Salut") } };
    const Bytes bytes = WriteOgg({ VorbisStream(10, 440, {}), french });
    TempFile file(bytes);

    OggPlaybackGraph playback;
    ASSERT_EQ(playback.BuildSplitter(file.path), S_OK);
    COggSplitter* splitter = playback.splitter.Get();
    IGraphBuilder* graph = playback.graph.Get();
    // Three pins: the splitter's pin 1 carries the audio and pin 2 the subtitle group.
    ASSERT_EQ(splitter->GetPinCount(), 3);
    EXPECT_EQ(static_cast<CBasePin*>(splitter->GetPin(2))->Name(), L"Subtitle 65535");
    auto audioSink = MakeCom<PacketSink>(), textSink = MakeCom<PacketSink>();
    ASSERT_EQ(graph->AddFilter(audioSink.Get(), L"Audio"), S_OK);
    ASSERT_EQ(graph->AddFilter(textSink.Get(), L"Text"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(splitter->GetPin(1), audioSink->Pin(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(splitter->GetPin(2), textSink->Pin(), nullptr), S_OK);

    ComPtr<IAMStreamSelect> select;
    ASSERT_EQ(splitter->QueryInterface(IID_PPV_ARGS(select.GetAddressOf())), S_OK);
    DWORD count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    // Three entries: the audio stream, the "off" entry and the French text stream.
    ASSERT_EQ(count, 3u);
    const StreamInfo none = Info(select.Get(), 1), text = Info(select.Get(), 2);
    EXPECT_EQ(none.name, L"Subtitle off");
    // The "off" entry reports locale 9, matching LanguageIdentifier("off") above.
    EXPECT_EQ(none.locale, 9u);
    EXPECT_EQ(none.flags, AMSTREAMSELECTINFO_ENABLED);
    EXPECT_EQ(none.group, 1u);
    EXPECT_EQ(text.name, L"Subtitle French");
    EXPECT_EQ(text.locale, 12u);
    EXPECT_EQ(text.flags, 0u);
    EXPECT_EQ(text.group, 1u);

    // Selecting French within group 1 turns the "off" entry off.
    ASSERT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    EXPECT_EQ(Info(select.Get(), 1).flags, 0u);
    EXPECT_EQ(Info(select.Get(), 2).flags, AMSTREAMSELECTINFO_ENABLED);
    ASSERT_EQ(playback.Run(), S_OK);
    // Waits up to 1000 × 10 ms for the text pin's end of stream before stopping.
    for (int waited = 0; textSink->EndOfStreamCount() == 0 && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    playback.Stop();
    const auto received = textSink->Samples();
    // The pin first delivers a single zero byte, then the two texts.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].bytes, Bytes { 0 });
    EXPECT_EQ(received[1].bytes, (Bytes { 'B', 'o', 'n', 'j', 'o', 'u', 'r' }));
    // A start of 500 ms plus the 1000 ms duration from the prefix gives a stop of 1500 ms, both in
    // 100 ns units.
    EXPECT_EQ(received[1].start, 500 * 10000);
    EXPECT_EQ(received[1].stop, 1500 * 10000);
    EXPECT_EQ(received[2].bytes, (Bytes { 'S', 'a', 'l', 'u', 't' }));
}
