/*
 * Opens the file with libvorbisfile, records its format, bitrates, comment count and
 * granule-derived length, then decodes it all to count frames, so tests can compare pcmTotal with
 * framesRead.
 */
#include "tests/filters/VorbisFileReader.h"

#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

VorbisFileInfo ReadWithVorbisFile(const std::filesystem::path& path)
{
    VorbisFileInfo info;
    OggVorbis_File file;
    // A file that cannot be opened adds a non-fatal failure and returns the defaults.
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "libvorbisfile cannot open " << path;
        return info;
    }
    const vorbis_info* vi = ov_info(&file, -1);
    info.channels = vi->channels;
    info.rate = vi->rate;
    info.bitrateUpper = vi->bitrate_upper;
    info.bitrateNominal = vi->bitrate_nominal;
    info.bitrateLower = vi->bitrate_lower;
    info.pcmTotal = ov_pcm_total(&file, -1);
    info.comments = ov_comment(&file, -1)->comments;
    for (;;) {
        float** pcm;
        int section;
        const long n = ov_read_float(&file, &pcm, 4096, &section);
        // Zero means end of file and a negative value a decoding error; both end the loop.
        if (n <= 0) {
            EXPECT_EQ(n, 0) << "decoding error in " << path;
            break;
        }
        info.framesRead += n;
    }
    ov_clear(&file);
    return info;
}
