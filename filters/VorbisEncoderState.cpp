/*
 * Wraps the libvorbis encoder structures for one run. Open configures the info in quality or
 * managed-bitrate mode and then builds the comment, analysis and block state on it; Close tears
 * all of them down in reverse order, only while they are open. NextPacket pulls packets by
 * alternating bitrate-manager flushes with block analysis.
 */
#include "filters/VorbisEncoderState.h"

#include <vorbis/vorbisenc.h>

bool VorbisEncoderState::Open(const VorbisFormatBlock& format)
{
    // Closing first lets Open be called again without leaking the previous run's structures.
    Close();
    vorbis_info_init(&m_info);
    const int result = format.IsQualityMode()
        ? vorbis_encode_init_vbr(&m_info, format.nChannels, format.nSamplesPerSec, format.Quality)
        : vorbis_encode_init(&m_info, format.nChannels, format.nSamplesPerSec, format.MaxBitrate,
            format.AvgBitrate, format.MinBitrate);
    // On failure only the info was initialised, so only it is cleared and m_open stays false.
    if (result < 0) {
        vorbis_info_clear(&m_info);
        return false;
    }
    vorbis_comment_init(&m_comment);
    // The analysis state is built from the configured info, and the block from the analysis state,
    // so this order is required.
    vorbis_analysis_init(&m_dsp, &m_info);
    vorbis_block_init(&m_dsp, &m_block);
    m_open = true;
    return true;
}

void VorbisEncoderState::Close()
{
    if (!m_open)
        return;
    vorbis_block_clear(&m_block);
    vorbis_dsp_clear(&m_dsp);
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    m_open = false;
}

void VorbisEncoderState::Headers(ogg_packet& identification, ogg_packet& comment, ogg_packet& setup)
{
    vorbis_analysis_headerout(&m_dsp, &m_comment, &identification, &comment, &setup);
}

bool VorbisEncoderState::NextPacket(ogg_packet& packet)
{
    for (;;) {
        // Packets the bitrate manager already holds go out before any further block is analysed.
        if (vorbis_bitrate_flushpacket(&m_dsp, &packet) != 0)
            return true;
        // A result other than 1 means no complete block is ready, so more input, or the
        // end-of-input mark, is needed.
        if (vorbis_analysis_blockout(&m_dsp, &m_block) != 1)
            return false;
        // With a null packet argument the analysed block goes through the bitrate manager, which
        // emits it as a packet on the next flush.
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
    }
}
