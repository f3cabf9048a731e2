// libvorbis's decoder state for one logical Vorbis stream: the info, comment,
// synthesis and block structures, set up together from the three header
// packets and cleared together.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <vorbis/codec.h>

// One Vorbis header packet as it arrived (identification, comment or setup).
using VorbisHeaderBytes = std::vector<unsigned char>;

class VorbisSynthesis {
public:
    VorbisSynthesis() = default;
    VorbisSynthesis(const VorbisSynthesis&) = delete;
    VorbisSynthesis& operator=(const VorbisSynthesis&) = delete;
    ~VorbisSynthesis() { Close(); }

    // Reads the three headers and sets the decoder up; false when the library
    // refuses one of them (the state is then closed).
    bool Open(const VorbisHeaderBytes& identification, const VorbisHeaderBytes& comment,
        const VorbisHeaderBytes& setup);
    void Close();
    bool IsOpen() const { return m_open; }

    // Decodes one audio packet into the synthesis; false when the library
    // refuses it (nothing is added then).
    bool Decode(const unsigned char* data, long bytes, int64_t granule, int64_t packetNo, bool endOfStream);
    // The decoded frames ready to be read, per channel (null when none).
    int Pending(float*** pcm) { return vorbis_synthesis_pcmout(&m_dsp, pcm); }
    void Consume(int frames) { vorbis_synthesis_read(&m_dsp, frames); }
    // Drops every frame that is ready.
    void Discard();

    int Channels() const { return m_info.channels; }
    long Rate() const { return m_info.rate; }
    // Granule position of the end of the frames decoded so far.
    int64_t Granule() const { return m_dsp.granulepos; }
    // The value of the first comment `tag` (case-insensitive), if any.
    std::optional<const char*> Comment(const char* tag);

private:
    bool m_open = false;
    vorbis_info m_info {};
    vorbis_comment m_comment {};
    vorbis_dsp_state m_dsp {};
    vorbis_block m_block {};
};
