// The capture file and the recovery of interrupted captures, on files made
// here: the private folder and its lock; each format's capture cut at
// awkward places (inside the header, mid-frame, mid-page, before any audio)
// or holding garbage, saved up to its last complete unit or refused with the
// reason; destinations that exist, are folders or cannot be written, which
// leave the capture in place; links planted in the capture folder.
#include "app/CaptureRecovery.h"
#include "app/CaptureTempFile.h"
#include "filters/WavHeader.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kestra::test::ScratchHome;

namespace {

using Bytes = std::string;

void PutLe16(Bytes& b, unsigned v)
{
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(Bytes& b, unsigned v)
{
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}
// A WAV header for `dataSize` bytes in the given format (the recorder's
// placeholder announces 0).
Bytes WavHeader(unsigned tag, unsigned channels, unsigned rate, unsigned bytesPerSecond, unsigned blockAlign,
    unsigned bits, unsigned dataSize)
{
    Bytes format;
    PutLe16(format, tag);
    PutLe16(format, channels);
    PutLe32(format, rate);
    PutLe32(format, bytesPerSecond);
    PutLe16(format, blockAlign);
    PutLe16(format, bits);
    PutLe16(format, 0);
    const auto* p = reinterpret_cast<const std::uint8_t*>(format.data());
    const std::vector<std::uint8_t> header = kestra::buildWavHeader(std::span(p, format.size()), dataSize);
    return Bytes(header.begin(), header.end());
}

// 16-bit stereo PCM at 8000 Hz: 32000 bytes a second, 4 a frame.
Bytes PcmHeader(unsigned dataSize = 0)
{
    return WavHeader(1, 2, 8000, 32000, 4, 16, dataSize);
}
constexpr std::size_t kPcmHeaderSize = 18 + kestra::kWavHeaderOverhead;

Bytes Audio(std::size_t bytes)
{
    Bytes audio(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        audio[i] = static_cast<char>(i * 7);
    return audio;
}

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding: 417-byte frames of
// 1152 samples.
constexpr std::size_t kMp3Frame = 417;
constexpr double kMp3FrameSeconds = 1152.0 / 44100;
Bytes Mp3Frames(int count)
{
    Bytes frames;
    for (int i = 0; i < count; ++i) {
        Bytes frame("\xFF\xFB\x90\x64", 4);
        frame += Audio(kMp3Frame - 4);
        frames += frame;
    }
    return frames;
}
Bytes Mp3Header()
{
    return WavHeader(0x55, 2, 44100, 16000, 1, 0, 0);
}

// A Vorbis-like Ogg stream: the identification packet (44100 Hz), two more
// header packets flushed on their own page as an encoder does, then `packets`
// audio packets of 3000 bytes (so that some span pages), each 1024 samples.
// Records where each audio packet is complete in the file.
struct OggFixture {
    Bytes file;
    std::vector<std::size_t> packetComplete; // file offset where audio packet i's last page ends
    std::size_t headerEnd = 0; // end of the header pages
};

// Appends the stream's next page (all that is buffered when `flush`) to
// `file`; false when there is none.
bool AppendPage(ogg_stream_state& stream, Bytes& file, bool flush, std::int64_t* granule = nullptr)
{
    ogg_page page;
    if (!(flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)))
        return false;
    file.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
    file.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
    if (granule)
        *granule = ogg_page_granulepos(&page);
    return true;
}

OggFixture MakeOgg(int packets, bool endStream)
{
    OggFixture fixture;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1234);
    Bytes id("\x01vorbis", 7);
    PutLe32(id, 0);
    id += '\x02';
    PutLe32(id, 44100);
    id += Bytes(13, '\0') + '\x01';
    const Bytes comment = Bytes("\x03vorbis", 7) + Bytes(20, 'c');
    const Bytes setup = Bytes("\x05vorbis", 7) + Bytes(200, 's');
    std::int64_t number = 0;
    auto packetIn = [&](const Bytes& data, std::int64_t granule, bool last) {
        ogg_packet p {};
        p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
        p.bytes = static_cast<long>(data.size());
        p.b_o_s = number == 0;
        p.e_o_s = last;
        p.granulepos = granule;
        p.packetno = number++;
        ogg_stream_packetin(&stream, &p);
    };
    packetIn(id, 0, false);
    while (AppendPage(stream, fixture.file, true)) { }
    packetIn(comment, 0, false);
    packetIn(setup, 0, false);
    while (AppendPage(stream, fixture.file, true)) { }
    fixture.headerEnd = fixture.file.size();
    // Which packets a page completes is known once it is out: the packets
    // still waiting complete on later pages.
    std::vector<int> waiting;
    for (int i = 0; i < packets; ++i) {
        packetIn(Audio(3000), (i + 1) * 1024, endStream && i + 1 == packets);
        fixture.packetComplete.push_back(0);
        waiting.push_back(i);
        std::int64_t granule = 0;
        while (AppendPage(stream, fixture.file, i + 1 == packets, &granule)) {
            std::erase_if(waiting, [&](int packet) {
                if ((packet + 1) * 1024 > granule)
                    return false;
                fixture.packetComplete[static_cast<std::size_t>(packet)] = fixture.file.size();
                return true;
            });
        }
    }
    ogg_stream_clear(&stream);
    return fixture;
}

// The audio packets complete within the first `length` bytes.
int CompleteOggPackets(const OggFixture& fixture, std::size_t length)
{
    return static_cast<int>(std::count_if(fixture.packetComplete.begin(), fixture.packetComplete.end(),
        [&](std::size_t end) { return end <= length; }));
}

// What libogg reads back from a saved Ogg file: the packets of its one
// stream, whether the last is marked end of stream and its granule position.
struct OggReadBack {
    int packets = 0;
    bool endMarked = false;
    std::int64_t lastGranule = -1;
    int pagesAfterEnd = 0;
};
OggReadBack ReadOgg(const Bytes& file)
{
    OggReadBack result;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (result.endMarked) {
            ++result.pagesAfterEnd;
            continue;
        }
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            ++result.packets;
            result.endMarked = packet.e_o_s;
            if (packet.granulepos >= 0)
                result.lastGranule = packet.granulepos;
        }
    }
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return result;
}

class CaptureRecoveryTest : public testing::Test {
protected:
    void SetUp() override { home_.set("XDG_STATE_HOME", state().string()); }

    fs::path state() const { return home_.home() / ".local/state"; }
    fs::path folder() const { return state() / "kestra/captures"; }

    // A capture file abandoned with these bytes, as the search finds it.
    AbandonedCapture Abandon(const std::string& name, const Bytes& bytes)
    {
        fs::create_directories(folder());
        fs::permissions(folder(), fs::perms::owner_all);
        ScratchHome::writeFile(folder() / name, bytes);
        for (const AbandonedCapture& c : FindAbandonedCaptures())
            if (c.path == (folder() / name).string())
                return c;
        ADD_FAILURE() << name << " is not found abandoned";
        return {};
    }

    fs::path Destination(const std::string& name) const { return home_.tmp() / name; }

    // Files in the destination folder: a failure leaves no temporary behind.
    std::vector<std::string> DestinationFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home_.tmp()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    ScratchHome home_;
};

// ---------------------------------------------------------------------------
// The capture file and its lock

TEST_F(CaptureRecoveryTest, CaptureFileIsPrivateLockedAndNamedForItsFormat)
{
    std::string error;
    std::unique_ptr<CaptureTempFile> first = CaptureTempFile::Create(FormatCode::Mp3, error);
    ASSERT_TRUE(first) << error;
    const std::unique_ptr<CaptureTempFile> second = CaptureTempFile::Create(FormatCode::Mp3, error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(first->Path(), second->Path());
    EXPECT_EQ(fs::path(first->Path()).parent_path(), folder());
    EXPECT_TRUE(first->Path().ends_with(".mp3.wav")) << first->Path();
    EXPECT_EQ(first->Format(), FormatCode::Mp3);
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the two capture files: nothing left under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);

    // Held while the object lives, also against a search in its own process.
    EXPECT_TRUE(FindAbandonedCaptures().empty());
    const std::string path = first->Path();
    first.reset();
    const std::vector<AbandonedCapture> found = FindAbandonedCaptures();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, path);
    EXPECT_EQ(found[0].format, FormatCode::Mp3);

    EXPECT_TRUE(second->Remove(error)) << error;
    EXPECT_FALSE(fs::exists(second->Path()));
}

TEST_F(CaptureRecoveryTest, HeldCaptureIsNeitherRecoveredNorDiscarded)
{
    std::string error;
    const std::unique_ptr<CaptureTempFile> held = CaptureTempFile::Create(FormatCode::Wav, error);
    ASSERT_TRUE(held) << error;
    ScratchHome::writeFile(held->Path(), PcmHeader() + Audio(32000));
    const AbandonedCapture capture { held->Path(), FormatCode::Wav, 0 };
    const RecoveryResult result = RecoverCapture(capture, Destination("out.wav").string());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("a running recorder is still recording into it"), std::string::npos) << result.message;
    EXPECT_FALSE(DiscardCapture(capture, error));
    EXPECT_NE(error.find("a running recorder is still recording into it"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(held->Path()));
    EXPECT_FALSE(fs::exists(Destination("out.wav")));
}

struct UnsafeFolderCase {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    const char* why;
};

void PrintTo(const UnsafeFolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnsafeCaptureFolder : public CaptureRecoveryTest, public testing::WithParamInterface<UnsafeFolderCase> { };

// A capture folder that is a link, someone else's or open to others' writing
// is not used: no capture is made there and none is offered from there.
TEST_P(UnsafeCaptureFolder, IsRefused)
{
    fs::create_directories(folder().parent_path());
    GetParam().make(folder());
    std::string error;
    EXPECT_FALSE(CaptureTempFile::Create(FormatCode::Wav, error));
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
    EXPECT_TRUE(FindAbandonedCaptures().empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, UnsafeCaptureFolder,
    testing::Values(
        UnsafeFolderCase { "Link",
            [](const fs::path& folder) {
                fs::create_directories(folder.parent_path() / "elsewhere");
                ScratchHome::writeFile(folder.parent_path() / "elsewhere/capture-planted.wav", PcmHeader() + Audio(400));
                fs::create_directory_symlink("elsewhere", folder);
            },
            "it is a link or not a folder" },
        UnsafeFolderCase { "OthersMayWrite",
            [](const fs::path& folder) {
                fs::create_directories(folder);
                ScratchHome::writeFile(folder / "capture-planted.wav", PcmHeader() + Audio(400));
                ::chmod(folder.c_str(), 0777);
            },
            "others may write to it" },
        UnsafeFolderCase { "SomeoneElses",
            [](const fs::path& folder) {
                fs::create_directories(folder);
                ScratchHome::writeFile(folder / "capture-planted.wav", PcmHeader() + Audio(400));
                ::chmod(folder.c_str(), 0700);
                if (::geteuid() != 0 || ::chown(folder.c_str(), 65534, 65534) != 0)
                    GTEST_SKIP() << "giving a folder to another user needs root";
            },
            "it belongs to another user" }),
    [](const testing::TestParamInfo<UnsafeFolderCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureRecoveryTest, FolderOthersMayOnlyReadIsMadePrivate)
{
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    std::string error;
    EXPECT_TRUE(CaptureTempFile::Create(FormatCode::Ogg, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A link planted in the capture folder under a capture's name is never
// offered, read, or deleted, nor is what it points to.
TEST_F(CaptureRecoveryTest, LinkPlantedInTheFolderIsLeftAlone)
{
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    const fs::path target = home_.tmp() / "precious.wav";
    const Bytes precious = PcmHeader() + Audio(3200);
    ScratchHome::writeFile(target, precious);
    const fs::path link = folder() / "capture-planted.wav";
    fs::create_symlink(target, link);

    EXPECT_TRUE(FindAbandonedCaptures().empty());
    const AbandonedCapture planted { link.string(), FormatCode::Wav, 0 };
    const RecoveryResult result = RecoverCapture(planted, Destination("out.wav").string());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("it is a link"), std::string::npos) << result.message;
    std::string error;
    EXPECT_FALSE(DiscardCapture(planted, error));
    EXPECT_NE(error.find("it is a link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ScratchHome::readFile(target), precious);
    EXPECT_FALSE(fs::exists(Destination("out.wav")));
}

TEST_F(CaptureRecoveryTest, DiscardDeletesTheCaptureAndOnlyIt)
{
    const AbandonedCapture capture = Abandon("capture-aaaaaa.wav", PcmHeader() + Audio(400));
    ScratchHome::writeFile(folder() / "notes.txt", "mine");
    std::string error;
    EXPECT_TRUE(DiscardCapture(capture, error)) << error;
    EXPECT_FALSE(fs::exists(capture.path));
    EXPECT_TRUE(fs::exists(folder() / "notes.txt"));
    EXPECT_TRUE(FindAbandonedCaptures().empty());
}

// ---------------------------------------------------------------------------
// Each format, cut at awkward places

struct SalvageCase {
    const char* name;
    FormatCode format;
    std::function<Bytes()> capture;
    const char* why; // empty: recovered
    double seconds; // recovered
    std::function<void(const Bytes& saved)> check; // of the saved file
};

void PrintTo(const SalvageCase& c, std::ostream* out)
{
    *out << c.name;
}

void ExpectPcmWav(const Bytes& saved, std::size_t audio)
{
    ASSERT_EQ(saved.size(), kPcmHeaderSize + audio);
    EXPECT_EQ(saved.substr(0, kPcmHeaderSize), PcmHeader(static_cast<unsigned>(audio)));
    EXPECT_EQ(saved.substr(kPcmHeaderSize), Audio(audio));
}

std::function<void(const Bytes&)> Mp3FramesSaved(int frames)
{
    return [frames](const Bytes& saved) { EXPECT_EQ(saved, Mp3Frames(frames)); };
}

// The saved Ogg file holds the packets complete in the first `length` bytes
// of the fixture, the last marked end of stream, and nothing behind it.
std::function<void(const Bytes&)> OggPacketsSaved(std::function<OggFixture()> make, std::size_t length)
{
    return [make, length](const Bytes& saved) {
        const OggFixture fixture = make();
        const int audio = CompleteOggPackets(fixture, length);
        const OggReadBack back = ReadOgg(saved);
        EXPECT_EQ(back.packets, 3 + audio);
        EXPECT_TRUE(back.endMarked);
        EXPECT_EQ(back.pagesAfterEnd, 0);
        EXPECT_EQ(back.lastGranule, audio * 1024);
    };
}

OggFixture Ogg40()
{
    return MakeOgg(40, false);
}

// Where the 10th audio packet's page ends, plus `more` bytes.
std::size_t AfterOggPacket10(std::size_t more)
{
    return Ogg40().packetComplete[9] + more;
}

class CaptureSalvageTest : public CaptureRecoveryTest, public testing::WithParamInterface<SalvageCase> { };

TEST_P(CaptureSalvageTest, SavesTheCompleteAudioOrKeepsTheCapture)
{
    const SalvageCase& c = GetParam();
    static const char* kNames[] = { "capture-test01.wma", "capture-test01.mp3.wav", "capture-test01.ogg", "capture-test01.wav" };
    const AbandonedCapture capture = Abandon(kNames[static_cast<int>(c.format) - 200], c.capture());
    ASSERT_EQ(capture.format, c.format);
    const fs::path destination = Destination("recovered");
    const RecoveryResult result = RecoverCapture(capture, destination.string());
    if (*c.why) {
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(c.why), std::string::npos) << result.message;
        EXPECT_NE(result.message.find(destination.string()), std::string::npos) << result.message;
        EXPECT_TRUE(fs::exists(capture.path));
        EXPECT_TRUE(DestinationFolder().empty());
        return;
    }
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_NEAR(result.seconds, c.seconds, 1e-6);
    EXPECT_FALSE(fs::exists(capture.path));
    EXPECT_EQ(DestinationFolder(), std::vector<std::string> { "recovered" });
    c.check(ScratchHome::readFile(destination));
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureSalvageTest,
    testing::Values(
        // WAV: the placeholder header announces no audio; the sizes become the
        // whole frames present.
        SalvageCase { "WavCutMidFrame", FormatCode::Wav, [] { return PcmHeader() + Audio(32003); }, "", 1.0,
            [](const Bytes& saved) { ExpectPcmWav(saved, 32000); } },
        SalvageCase { "WavFinishedWithSizes", FormatCode::Wav, [] { return PcmHeader(16000) + Audio(16000); }, "", 0.5,
            [](const Bytes& saved) { ExpectPcmWav(saved, 16000); } },
        SalvageCase { "WavHeaderOnly", FormatCode::Wav, [] { return PcmHeader(); }, "it holds no audio", 0, {} },
        SalvageCase { "WavLessThanAFrame", FormatCode::Wav, [] { return PcmHeader() + Audio(3); }, "it holds no audio", 0, {} },
        SalvageCase { "WavCutInsideTheHeader", FormatCode::Wav, [] { return PcmHeader().substr(0, 30); },
            "its WAV header is incomplete", 0, {} },
        SalvageCase { "WavEmpty", FormatCode::Wav, [] { return Bytes(); }, "the file is empty", 0, {} },
        SalvageCase { "WavGarbage", FormatCode::Wav, [] { return Audio(5000); }, "does not start with a WAV header", 0, {} },
        // MP3: the frames up to the last complete one, out of the container.
        SalvageCase { "Mp3CutMidFrame", FormatCode::Mp3, [] { return Mp3Header() + Mp3Frames(10) + Mp3Frames(1).substr(0, 200); },
            "", 10 * kMp3FrameSeconds, Mp3FramesSaved(10) },
        SalvageCase { "Mp3CutInsideAFrameHeader", FormatCode::Mp3, [] { return Mp3Header() + Mp3Frames(3) + "\xFF\xFB"; },
            "", 3 * kMp3FrameSeconds, Mp3FramesSaved(3) },
        SalvageCase { "Mp3GarbageBehindFrames", FormatCode::Mp3, [] { return Mp3Header() + Mp3Frames(5) + Audio(3000); },
            "", 5 * kMp3FrameSeconds, Mp3FramesSaved(5) },
        SalvageCase { "Mp3NoCompleteFrame", FormatCode::Mp3, [] { return Mp3Header() + Mp3Frames(1).substr(0, 416); },
            "it holds no complete MPEG audio frame", 0, {} },
        SalvageCase { "Mp3CutInsideTheHeader", FormatCode::Mp3, [] { return Mp3Header().substr(0, 20); },
            "its WAV header is incomplete", 0, {} },
        SalvageCase { "Mp3ContainerOfPcm", FormatCode::Mp3, [] { return PcmHeader() + Audio(4000); },
            "it does not hold MPEG audio", 0, {} },
        // Ogg: the pages up to the last complete one, the stream ended after
        // its last complete packet.
        SalvageCase { "OggCutMidPage", FormatCode::Ogg, [] { return Ogg40().file.substr(0, AfterOggPacket10(100)); },
            "", CompleteOggPackets(Ogg40(), AfterOggPacket10(100)) * 1024 / 44100.0,
            OggPacketsSaved(Ogg40, AfterOggPacket10(100)) },
        SalvageCase { "OggCutAtAPageEnd", FormatCode::Ogg, [] { return Ogg40().file.substr(0, AfterOggPacket10(0)); },
            "", CompleteOggPackets(Ogg40(), AfterOggPacket10(0)) * 1024 / 44100.0,
            OggPacketsSaved(Ogg40, AfterOggPacket10(0)) },
        SalvageCase { "OggDamagedPage", FormatCode::Ogg,
            [] {
                Bytes file = Ogg40().file;
                file[AfterOggPacket10(0) + 40] ^= 0x55; // inside the next page
                return file;
            },
            "", CompleteOggPackets(Ogg40(), AfterOggPacket10(0)) * 1024 / 44100.0,
            OggPacketsSaved(Ogg40, AfterOggPacket10(0)) },
        SalvageCase { "OggEndedWithGarbageBehind", FormatCode::Ogg, [] { return MakeOgg(40, true).file + Audio(500); },
            "", 40 * 1024 / 44100.0, OggPacketsSaved([] { return MakeOgg(40, true); }, std::string::npos) },
        SalvageCase { "OggHeadersOnly", FormatCode::Ogg, [] { return Ogg40().file.substr(0, Ogg40().headerEnd + 50); },
            "it holds no complete Vorbis audio", 0, {} },
        SalvageCase { "OggCutInsideTheFirstPage", FormatCode::Ogg, [] { return Ogg40().file.substr(0, 20); },
            "it holds no complete Ogg page", 0, {} },
        SalvageCase { "OggGarbage", FormatCode::Ogg, [] { return Audio(5000); }, "it holds no complete Ogg page", 0, {} },
        // WMA: read by libavformat; garbage is no ASF file.
        SalvageCase { "WmaGarbage", FormatCode::Wma, [] { return Audio(5000); }, "it is not a readable ASF file", 0, {} },
        SalvageCase { "WmaEmpty", FormatCode::Wma, [] { return Bytes(); }, "it is not a readable ASF file", 0, {} }),
    [](const testing::TestParamInfo<SalvageCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Destinations

struct DestinationCase {
    const char* name;
    // Prepares the destination (in `folder`); its path.
    std::function<fs::path(const fs::path& folder)> make;
    const char* why;
};

void PrintTo(const DestinationCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecoveryDestination : public CaptureRecoveryTest, public testing::WithParamInterface<DestinationCase> {
protected:
    void TearDown() override
    {
        if (mounted_)
            ::umount(mounted_->c_str());
    }
    std::optional<fs::path> mounted_;
};

// A destination that cannot take the recording leaves it as it was and keeps
// the capture for another try.
TEST_P(RecoveryDestination, ThatCannotBeWrittenKeepsTheCapture)
{
    const fs::path folder = home_.tmp() / "destination";
    fs::create_directories(folder);
    fs::path destination;
    if (std::string(GetParam().name) == "ReadOnlyFolder") {
        // Root may write into any folder; a read-only file system refuses it too.
        if (::geteuid() == 0) {
            if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=8k") != 0)
                GTEST_SKIP() << "cannot mount a read-only tmpfs here: " << std::strerror(errno);
            mounted_ = folder;
        } else {
            ::chmod(folder.c_str(), 0555);
        }
        destination = folder / "out.wav";
    } else {
        destination = GetParam().make(folder);
    }
    const Bytes before = fs::is_regular_file(destination) ? ScratchHome::readFile(destination) : Bytes();
    const AbandonedCapture capture = Abandon("capture-dest01.wav", PcmHeader() + Audio(32000));
    const RecoveryResult result = RecoverCapture(capture, destination.string());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(GetParam().why), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("It is kept."), std::string::npos) << result.message;
    EXPECT_TRUE(fs::exists(capture.path));
    if (fs::is_regular_file(destination)) {
        EXPECT_EQ(ScratchHome::readFile(destination), before);
    }
    ::chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Destinations, RecoveryDestination,
    testing::Values(
        DestinationCase { "Exists",
            [](const fs::path& folder) {
                ScratchHome::writeFile(folder / "out.wav", "the user's file");
                return folder / "out.wav";
            },
            "it exists already and is not replaced" },
        DestinationCase { "LinkToAFile",
            [](const fs::path& folder) {
                ScratchHome::writeFile(folder / "theirs.wav", "the user's file");
                fs::create_symlink("theirs.wav", folder / "out.wav");
                return folder / "out.wav";
            },
            "it exists already and is not replaced" },
        DestinationCase { "IsAFolder",
            [](const fs::path& folder) {
                fs::create_directories(folder / "out.wav");
                return folder / "out.wav";
            },
            "it is a folder" },
        DestinationCase { "FolderMissing", [](const fs::path& folder) { return folder / "missing/out.wav"; },
            "No such file or directory" },
        DestinationCase { "ReadOnlyFolder", {}, "cannot be written" }),
    [](const testing::TestParamInfo<DestinationCase>& info) { return std::string(info.param.name); });

} // namespace
