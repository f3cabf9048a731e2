// libvorbis's encoder state for one run of the Vorbis encoder filter: the
// info, comment, analysis and block structures, set up together and cleared
// together.
#pragma once

#include "filters/VorbisFormatBlock.h"

#include <cstdint>
#include <vorbis/codec.h>

class VorbisEncoderState {
public:
    VorbisEncoderState() = default;
    VorbisEncoderState(const VorbisEncoderState&) = delete;
    VorbisEncoderState& operator=(const VorbisEncoderState&) = delete;
    ~VorbisEncoderState() { Close(); }

    // Sets up the encoder for the block's channels and rate: quality mode
    // when the block's quality is in −0.1 … 1.0, otherwise managed bitrate
    // with the block's maximum, nominal and minimum bitrate. Returns false
    // when the library has no mode for these parameters.
    bool Open(const VorbisFormatBlock& format);
    void Close();
    bool IsOpen() const { return m_open; }

    // The identification, comment (vendor string only) and setup headers.
    void Headers(ogg_packet& identification, ogg_packet& comment, ogg_packet& setup);

    float** Buffer(int frames) { return vorbis_analysis_buffer(&m_dsp, frames); }
    // Hands `frames` frames of the buffer to the analysis; 0 marks the end of input.
    void Wrote(int frames) { vorbis_analysis_wrote(&m_dsp, frames); }

    // The next finished packet, running the analysis as far as needed.
    // Packets stay valid until the next call.
    bool NextPacket(ogg_packet& packet);

    int64_t Rate() const { return m_info.rate; }
    // Granule position the analysis has reached (end of the last packet out).
    int64_t Granule() const { return m_dsp.granulepos; }

private:
    bool m_open = false;
    vorbis_info m_info {};
    vorbis_comment m_comment {};
    vorbis_dsp_state m_dsp {};
    vorbis_block m_block {};
};
