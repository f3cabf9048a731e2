/*
 * Tests extractMp3Payload, which copies every byte after a WAV "data" chunk header into a
 * destination file. The fixture gives each process its own temporary folder with a fixed source
 * and destination path. Inputs are built with buildWavHeader around a synthetic format block and a
 * seeded random payload. The cases cover the two accepted format tags, a "data" tag that straddles
 * a read boundary, malformed files that must leave an empty destination, a destination that names
 * the source, and error text that names a path that cannot be opened.
 */
#include "filters/Mp3Payload.h"

#include "filters/WavHeader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace kestra {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes randomBytes(size_t n, unsigned seed)
{
    // A fixed seed makes each payload reproducible; the first test uses the payload size as the
    // seed.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(rng() % 251); // never spells "data" by chance
    return b;
}

// A WAVEFORMATEX with the given tag and `extra` bytes behind it.
Bytes waveFormat(uint16_t formatTag, uint16_t extra)
{
    // Bytes 0–1 hold the tag in little-endian order, byte 2 sets the channel count to 2, and byte
    // 16 holds the low byte of the extra-size field; all other bytes are zero.
    Bytes f(18 + extra, 0);
    f[0] = static_cast<uint8_t>(formatTag);
    f[1] = static_cast<uint8_t>(formatTag >> 8);
    f[2] = 2;
    f[16] = static_cast<uint8_t>(extra);
    return f;
}

Bytes container(const Bytes& format, const Bytes& payload)
{
    // The header is given the payload size, and the payload is appended directly after it.
    Bytes file = buildWavHeader(format, static_cast<uint32_t>(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

class ExtractMp3Payload : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps parallel test processes apart, and TearDown
        // removes the whole folder.
        m_dir = fs::temp_directory_path() / ("kestra-mp3payload-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path write(const Bytes& content)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(source(), std::ios::binary)
            .write(
                reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return source();
    }
    fs::path source() const { return m_dir / "in.wav"; }
    fs::path destination() const { return m_dir / "out.mp3"; }
    Bytes destinationBytes() const
    {
        std::ifstream in(destination(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
};

TEST_F(ExtractMp3Payload, CopiesEverythingBehindTheDataChunkHeader)
{
    struct Case {
        uint16_t tag;
        uint16_t extra;
        size_t payload;
    };
    // MPEG (the encoder's 40-byte block, payload from offset 68), MPEG Layer-3,
    // a payload spanning several copy pieces, and no payload at all.
    for (const Case c :
        { Case { 0x50, 22, 4176 }, Case { 0x55, 12, 100 }, Case { 0x50, 22, 50001 }, Case { 0x55, 12, 0 } }) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " payload " << c.payload);
        const Bytes payload = randomBytes(c.payload, c.payload);
        write(container(waveFormat(c.tag, c.extra), payload));
        std::string error;
        EXPECT_TRUE(extractMp3Payload(source(), destination(), &error)) << error;
        EXPECT_EQ(destinationBytes(), payload);
    }
}

TEST_F(ExtractMp3Payload, FindsADataTagAcrossReadBlocks)
{
    // A chunk before "data" pushes the tag across the edge of the first 64 KiB
    // read, which starts at offset 8.
    Bytes file = container(waveFormat(0x55, 12), {});
    // The first read covers offsets 8 through 65543, and the tag is placed at 65542, so two of its
    // bytes fall in each read.
    const size_t tagAt = 8 + 65536 - 2;
    // The header of an empty-payload container ends with the 8-byte data chunk header; the junk
    // fills from there up to tagAt, and that header is then moved behind the junk.
    const Bytes junk = randomBytes(tagAt - (file.size() - 8), 7);
    Bytes withJunk(file.begin(), file.end() - 8);
    withJunk.insert(withJunk.end(), junk.begin(), junk.end());
    withJunk.insert(withJunk.end(), file.end() - 8, file.end());
    const Bytes payload = randomBytes(300, 3);
    withJunk.insert(withJunk.end(), payload.begin(), payload.end());
    write(withJunk);

    EXPECT_TRUE(extractMp3Payload(source(), destination()));
    EXPECT_EQ(destinationBytes(), payload);
}

TEST_F(ExtractMp3Payload, RefusesWhatIsNotAnMpegWavContainerAndLeavesTheDestinationEmpty)
{
    const Bytes good = container(waveFormat(0x55, 12), randomBytes(500, 1));
    // Returns a copy of the good file with four bytes at `at` replaced by `text`.
    auto changed = [&](size_t at, const char* text) {
        Bytes b = good;
        std::copy(text, text + 4, b.begin() + static_cast<long>(at));
        return b;
    };
    Bytes noData = good;
    noData[50] = 'D'; // "data" chunk id of the 30-byte format
    // The file is cut to 46 bytes, so the appended "data" tag occupies the final four bytes with
    // nothing after it.
    Bytes dataInLastFour(good.begin(), good.begin() + 46);
    dataInLastFour.insert(dataInLastFour.end(), { 'd', 'a', 't', 'a' });
    // The "data" tag is followed by only two of its four size bytes.
    Bytes dataWithCutSize(good.begin(), good.begin() + 52);
    dataWithCutSize.insert(dataWithCutSize.end(), { 'd', 'a', 't', 'a', 0, 0 });

    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        { "empty", {} },
        { "truncated in the RIFF header", Bytes(good.begin(), good.begin() + 10) },
        { "truncated in the format", Bytes(good.begin(), good.begin() + 37) },
        { "random", randomBytes(4096, 42) },
        { "PCM format tag", container(waveFormat(1, 0), randomBytes(500, 1)) },
        { "not RIFF", changed(0, "RIFX") },
        { "not WAVE", changed(8, "AVI ") },
        { "no fmt chunk first", changed(12, "LIST") },
        { "no data tag", noData },
        { "data in the last 4 bytes", dataInLastFour },
        { "data without its complete size", dataWithCutSize },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        EXPECT_FALSE(extractMp3Payload(source(), destination()));
        // The destination exists and is empty after every refusal, including files too short to
        // parse.
        EXPECT_TRUE(fs::exists(destination()));
        EXPECT_EQ(fs::file_size(destination()), 0u);
    }
}

TEST_F(ExtractMp3Payload, NeverEmptiesItsOwnSource)
{
    const Bytes file = container(waveFormat(0x55, 12), randomBytes(500, 1));
    write(file);
    std::string error;
    // The destination reaches the source through ".", so the paths differ as strings; the call is
    // still refused, gives an error, and the source keeps its full size.
    EXPECT_FALSE(extractMp3Payload(source(), m_dir / "." / "in.wav", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fs::file_size(source()), file.size());
}

TEST_F(ExtractMp3Payload, ExplainsFilesItCannotOpen)
{
    std::string error;
    // When the source cannot be opened, the error names it and no destination is created, unlike a
    // refused container, which leaves an empty destination.
    EXPECT_FALSE(extractMp3Payload(m_dir / "missing.wav", destination(), &error));
    EXPECT_NE(error.find("missing.wav"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(destination()));

    write(container(waveFormat(0x55, 12), randomBytes(10, 1)));
    error.clear();
    // A destination whose folder does not exist fails, and the error names that folder.
    EXPECT_FALSE(extractMp3Payload(source(), m_dir / "no-such-folder" / "out.mp3", &error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
}

} // namespace
} // namespace kestra
