/*
 * Unit tests of PcmWavReader built on hand-assembled RIFF/WAVE byte images. Small helpers write
 * little-endian fields and chunks, fmtChunk and wavFile assemble plain or extensible format chunks
 * and whole files, and each case writes its image to one per-process temporary path before opening
 * it. One test reads good files in 1001-byte pieces and checks the bytes come back in whole frames
 * and unchanged. The other feeds headers the reader must refuse and checks that the message names
 * both the cause and the file, and that peak memory barely grows while it does so.
 */
#include "app/cli/PcmWavReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace kestra::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian, low byte first, as RIFF requires; put32 builds on it as two 16-bit halves.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// The announced size is written separately from the body, so a test can make a chunk claim more or
// fewer bytes than it holds; an odd-sized body gets the RIFF pad byte, which the announced size
// does not count.
void putChunk(Bytes& b, const char* id, const Bytes& body, uint32_t announced)
{
    b.insert(b.end(), id, id + 4);
    put32(b, announced);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
}

// The byte rate is computed in 32 bits, for example 44100 * 2 * 16 / 8 = 176400, while the block
// align is truncated to 16 bits, which the 32768-channel case relies on.
Bytes fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false)
{
    Bytes f;
    put16(f, extensible ? 0xFFFE : tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * bits / 8);
    put16(f, static_cast<uint16_t>(channels * bits / 8));
    put16(f, bits);
    // Extension: cbSize 22, valid bits, channel mask 3, then the sub-format tag; resizing to 40
    // zero-fills the rest of the GUID, so the 16 base bytes plus 2 plus 22 give 40.
    if (extensible) {
        put16(f, 22);
        put16(f, bits);
        put32(f, 3);
        put16(f, tag); // sub-format GUID, first two bytes
        f.resize(40, 0);
    }
    return f;
}

// The RIFF size is taken from the assembled body, so it is always consistent even when the data
// chunk announces a false size.
Bytes wavFile(const Bytes& fmt, const Bytes& data, uint32_t announcedData, bool listChunk = false)
{
    Bytes body = { 'W', 'A', 'V', 'E' };
    // The "INFOx" body is 5 bytes, so putChunk adds a pad byte, and the reader must skip 6 bytes
    // to reach the format chunk.
    if (listChunk)
        putChunk(body, "LIST", { 'I', 'N', 'F', 'O', 'x' }, 5);
    putChunk(body, "fmt ", fmt, static_cast<uint32_t>(fmt.size()));
    putChunk(body, "data", data, announcedData);
    Bytes file = { 'R', 'I', 'F', 'F' };
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// 60 bytes whose format chunk announces 0xFFFFFFF0 bytes.
Bytes formatPastTheEnd()
{
    // 4 + 4 + 8 + 4 + 16 format bytes + 8 data header bytes make 44; padding to 60 leaves 16 zero
    // bytes of data, and 52 is 60 minus the RIFF header.
    Bytes file = { 'R', 'I', 'F', 'F' };
    put32(file, 52);
    file.insert(file.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32(file, 0xFFFFFFF0);
    const Bytes format = fmtChunk(1, 2, 44100, 16);
    file.insert(file.end(), format.begin(), format.end());
    file.insert(file.end(), { 'd', 'a', 't', 'a' });
    put32(file, 16);
    file.resize(60, 0);
    return file;
}

Bytes withoutLast(Bytes b, size_t n)
{
    b.resize(b.size() - n);
    return b;
}

Bytes withExtra(Bytes b, size_t n)
{
    b.resize(b.size() + n, 0x55);
    return b;
}

class PcmWavReaderTest : public testing::Test {
protected:
    // Every call overwrites the same path, so each case opens only its own bytes; TearDown removes
    // the file once.
    std::filesystem::path write(const Bytes& bytes)
    {
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_path;
    }
    void TearDown() override { std::filesystem::remove(m_path); }

    std::filesystem::path m_path = std::filesystem::temp_directory_path()
        / ("kestra-pcmreader-" + std::to_string(::getpid()) + ".wav");
};

TEST_F(PcmWavReaderTest, ReadsWholeFramesOfPlainAndExtensiblePcm)
{
    // i * 7 truncated to a byte gives a non-repeating pattern, so a skipped, doubled or shifted
    // byte makes the final comparison fail.
    Bytes data(4000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        const char* name;
        Bytes file;
        uint16_t channels;
        uint64_t bytes;
    };
    const Case cases[] = {
        { "stereo", wavFile(fmtChunk(1, 2, 44100, 16), data, 4000), 2, 4000 },
        { "mono after a LIST chunk", wavFile(fmtChunk(1, 1, 22050, 16), data, 4000, true), 1, 4000 },
        { "extensible", wavFile(fmtChunk(1, 2, 48000, 16, true), data, 4000), 2, 4000 },
        // A header that was never finished announces more than there is, or
        // nothing: the established tools read to the end of the file.
        { "data size beyond the end", wavFile(fmtChunk(1, 2, 44100, 16), data, 0xFFFFFFFF), 2, 4000 },
        { "data size 0", wavFile(fmtChunk(1, 2, 44100, 16), data, 0), 2, 4000 },
        // A trailing partial frame is not audio.
        { "partial frame", wavFile(fmtChunk(1, 2, 44100, 16), withExtra(data, 2), 4002), 2, 4000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmWavReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(write(c.file), &error)) << error;
        EXPECT_EQ(reader.channels(), c.channels);
        EXPECT_EQ(reader.dataBytes(), c.bytes);
        Bytes all;
        // 1001 is no multiple of a 2- or 4-byte frame, so each read must stop short, at 1000
        // bytes, to return only whole frames.
        Bytes piece(1001);
        while (const size_t got = reader.read(piece)) {
            EXPECT_EQ(got % reader.blockAlign(), 0u);
            all.insert(all.end(), piece.begin(), piece.begin() + static_cast<long>(got));
        }
        EXPECT_EQ(all.size(), c.bytes);
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(all, data);
    }
}

TEST_F(PcmWavReaderTest, ExplainsWhatItCannotRead)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const Bytes data(400);
    const Case cases[] = {
        { "empty", {}, "is not a WAV file" },
        { "not RIFF", Bytes(100, 'x'), "is not a WAV file" },
        { "float", wavFile(fmtChunk(3, 2, 44100, 32), data, 400), "is not 16-bit PCM" },
        { "24-bit", wavFile(fmtChunk(1, 2, 44100, 24), data, 400), "is not 16-bit PCM" },
        { "8-bit", wavFile(fmtChunk(1, 1, 8000, 8), data, 400), "is not 16-bit PCM" },
        { "extensible float", wavFile(fmtChunk(3, 2, 44100, 16, true), data, 400), "is not 16-bit PCM" },
        { "no channels", wavFile(fmtChunk(1, 0, 44100, 16), data, 400), "is not 16-bit PCM" },
        { "MP3 in WAV", wavFile(fmtChunk(0x55, 2, 44100, 0), data, 400), "is not 16-bit PCM" },
        { "no data chunk", withoutLast(wavFile(fmtChunk(1, 2, 44100, 16), {}, 0), 8), "has no data chunk" },
        // Headers that cannot be true: refused, not trusted.
        { "65535 channels", wavFile(fmtChunk(1, 65535, 44100, 16), data, 400), "claims 65535 channels" },
        // Twice 32768 overflows a 16-bit block alignment to 0.
        { "32768 channels", wavFile(fmtChunk(1, 32768, 44100, 16), data, 400), "claims 32768 channels" },
        { "no sample rate", wavFile(fmtChunk(1, 2, 0, 16), data, 400), "sample rate of 0 Hz" },
        { "format chunk past the end", formatPastTheEnd(), "format chunk claims more bytes than the file holds" },
    };
    // ru_maxrss is the peak resident size in kilobytes on Linux and never shrinks, so the
    // difference measures growth during the loop; the bound of 64 * 1024 kB is 64 MiB.
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmWavReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(write(c.file), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find(m_path.filename().string()), std::string::npos) << error;
    }
    // No header field drove an allocation (a format chunk of 0xFFFFFFF0
    // bytes once allocated 4 GiB before the file was refused).
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB";

    PcmWavReader reader;
    std::string error;
    // A fresh reader, so the failure comes from the path alone, not from state left by an earlier
    // refusal.
    EXPECT_FALSE(reader.open("/nonexistent/kestra.wav", &error));
    EXPECT_NE(error.find("cannot open '/nonexistent/kestra.wav'"), std::string::npos) << error;
}

} // namespace
} // namespace kestra::cli
