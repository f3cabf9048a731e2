/*
 * Wraps one LAME handle behind a mutex. SetInputType and SetParams or SetParam record the PCM
 * format and the parameter block. Open builds and configures a LAME handle from them. Encode feeds
 * interleaved 16-bit frames in pieces sized to the output room, and Finish flushes the held frames
 * and closes the handle. Public methods take m_lock and call the Locked helpers, which assume the
 * lock is held, and mp3WorstCaseBytes is the bound by which Encode splits its input.
 */
#include "filters/Mp3Encoder.h"

#include "platform/com/Trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <lame/lame.h>

namespace kestra {

namespace {

constexpr uint16_t kFormatTagPcm = 1;
constexpr uint32_t kInputRates[] = { 8000, 11025, 22050, 32000, 44100, 48000, 96000 };

// LAME takes buffer sizes as int, so a span over INT_MAX bytes is reported as INT_MAX rather than
// as a wrapped negative size.
int clampedSize(std::span<uint8_t> out)
{
    return static_cast<int>(std::min<size_t>(out.size(), INT_MAX));
}

} // namespace

size_t mp3WorstCaseBytes(size_t frames, uint32_t inputRate, uint32_t outputRate)
{
    // Example: 1152 frames resampled from 44100 to 22050 Hz are 576 output frames, so the bound is
    // ceil(1.25 × 576) + 7200 = 7920 bytes.
    const double outputFrames
        = outputRate > 0 && inputRate > 0 ? double(frames) * outputRate / inputRate : double(frames);
    return static_cast<size_t>(std::ceil(1.25 * outputFrames)) + 7200;
}

CMP3Encoder::~CMP3Encoder()
{
    Close();
}

HRESULT CMP3Encoder::SetInputType(const WAVEFORMATEX& format)
{
    const std::lock_guard lock(m_lock);
    const bool accepted = format.wFormatTag == kFormatTagPcm
        && (format.nChannels == 1 || format.nChannels == 2) && format.wBitsPerSample == 16
        && std::ranges::find(kInputRates, uint32_t { format.nSamplesPerSec }) != std::end(kInputRates);
    // A refused format clears the flag, so a closed encoder cannot Open until a good format is
    // set. The earlier m_inputFormat stays stored, but GetInputType no longer reports it.
    m_inputFormatSet = accepted;
    if (!accepted)
        return E_INVALIDARG;
    m_inputFormat = format;
    // Only the base structure is copied, so no extra format bytes follow it.
    m_inputFormat.cbSize = 0;
    return S_OK;
}

HRESULT CMP3Encoder::GetInputType(WAVEFORMATEX* format) const
{
    const std::lock_guard lock(m_lock);
    if (!m_inputFormatSet)
        return E_FAIL;
    *format = m_inputFormat;
    return S_OK;
}

bool CMP3Encoder::IsInputTypeSet() const
{
    const std::lock_guard lock(m_lock);
    return m_inputFormatSet;
}

void CMP3Encoder::SetParams(const Mp3ParameterBlock& params)
{
    const std::lock_guard lock(m_lock);
    m_params = params;
    m_paramsSet = true;
}

HRESULT CMP3Encoder::GetParams(Mp3ParameterBlock* params) const
{
    const std::lock_guard lock(m_lock);
    if (!m_paramsSet)
        return S_FALSE;
    *params = m_params;
    return S_OK;
}

void CMP3Encoder::SetParam(int32_t Mp3ParameterBlock::*entry, int32_t value)
{
    const std::lock_guard lock(m_lock);
    // The first single change starts from a zeroed block: SetParam(&Mp3ParameterBlock::bitrate,
    // 128) on a fresh encoder leaves every other entry at 0.
    if (!m_paramsSet)
        m_params = {};
    m_params.*entry = value;
    m_paramsSet = true;
}

HRESULT CMP3Encoder::Open()
{
    const std::lock_guard lock(m_lock);
    return OpenLocked();
}

HRESULT CMP3Encoder::OpenLocked()
{
    // An open handle keeps the settings it was opened with, so new ones need Close or Finish
    // first.
    if (m_lame)
        return S_OK;
    if (!m_inputFormatSet || !m_paramsSet)
        return E_UNEXPECTED;
    lame_t lame = lame_init();
    if (!lame)
        return E_OUTOFMEMORY;
    const Mp3ParameterBlock& p = m_params;
    // Mono input encoded in stereo mode is fed to both channels.
    const int channels = m_inputFormat.nChannels == 1 && p.channelMode == 0 ? 2 : m_inputFormat.nChannels;
    lame_set_num_channels(lame, channels);
    lame_set_in_samplerate(lame, static_cast<int>(m_inputFormat.nSamplesPerSec));
    lame_set_out_samplerate(lame, p.outSampleRate);
    lame_set_brate(lame, p.bitrate);
    lame_set_VBR(lame, static_cast<vbr_mode>(p.vbrMode));
    lame_set_VBR_min_bitrate_kbps(lame, p.vbrMinBitrate);
    lame_set_VBR_max_bitrate_kbps(lame, p.vbrMaxBitrate);
    lame_set_copyright(lame, p.copyrightFlag);
    lame_set_original(lame, p.originalFlag);
    lame_set_error_protection(lame, p.crc);
    // The stream ends up inside a WAV container and is cut out later: there is
    // no way to go back and fill in a VBR header frame.
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_strict_ISO(lame, p.strictIso);
    lame_set_VBR_hard_min(lame, p.vbrHardMin);
    lame_set_force_ms(lame, p.forceMs);
    lame_set_mode(lame, static_cast<MPEG_mode>(p.channelMode));
    if (p.lowBandwidth) {
        lame_set_lowpassfreq(lame, 12000);
        lame_set_VBR_max_bitrate_kbps(lame, 160);
    }
    // This runs after lowBandwidth, so with both set the low-pass is off while the 160 kbit/s VBR
    // cap stays.
    if (p.noFilters) {
        lame_set_lowpassfreq(lame, -1);
        lame_set_highpassfreq(lame, 1);
    }
    lame_set_quality(lame, p.quality);
    lame_set_VBR_q(lame, p.vbrQuality);
    // On refusal the new handle is closed and m_lame stays null, so Open may be called again after
    // the settings change.
    const bool refused = lame_init_params(lame) < 0;
    KESTRA_TRACE("mp3", "open LAME: %d ch %u Hz -> %d Hz, %d kbit/s, VBR %d, mode %d, quality %d%s", channels,
        static_cast<unsigned>(m_inputFormat.nSamplesPerSec), p.outSampleRate, p.bitrate, p.vbrMode,
        p.channelMode, p.quality, refused ? ": refused" : "");
    if (refused) {
        lame_close(lame);
        return E_FAIL;
    }
    m_lame = lame;
    return S_OK;
}

void CMP3Encoder::Close()
{
    const std::lock_guard lock(m_lock);
    CloseLocked();
}

void CMP3Encoder::CloseLocked()
{
    if (m_lame)
        lame_close(m_lame);
    // A second Close, or a Close after Finish, finds null and does nothing.
    m_lame = nullptr;
}

bool CMP3Encoder::IsOpen() const
{
    const std::lock_guard lock(m_lock);
    return m_lame != nullptr;
}

size_t CMP3Encoder::Encode(std::span<const int16_t> pcm, std::span<uint8_t> out)
{
    const std::lock_guard lock(m_lock);
    if (!m_lame)
        return 0;
    const size_t channels = m_inputFormat.nChannels;
    const size_t frames = pcm.size() / channels;
    const auto inputRate = static_cast<uint32_t>(m_inputFormat.nSamplesPerSec);
    const auto outputRate = static_cast<uint32_t>(lame_get_out_samplerate(m_lame));
    // LAME writes past the end of a buffer that it fills exactly, so each call
    // gets no more frames than the room left holds in the worst case. Output
    // buffers sized with mp3WorstCaseBytes take a whole input sample at once.
    size_t done = 0;
    size_t written = 0;
    while (done < frames) {
        const size_t room = out.size() - written;
        // Each piece is halved until its bound fits the room left. With equal rates and 10000
        // bytes free, 8192 frames need 17440, 4096 need 12320 and 2048 need 9760, so 2048 frames
        // go. With under 7202 bytes free, not even one frame fits.
        size_t n = std::min<size_t>(frames - done, INT_MAX);
        while (n > 0 && mp3WorstCaseBytes(n, inputRate, outputRate) > room)
            n /= 2;
        if (n == 0)
            break; // no room: what is left of the input cannot be encoded
        const int result = EncodeLocked(pcm.subspan(done * channels, n * channels), out.subspan(written));
        // Bytes from earlier pieces are still returned; the caller sees only that byte count, not
        // how many frames were taken.
        if (result < 0)
            break; // LAME's error: no output
        written += static_cast<size_t>(result);
        done += n;
    }
    return written;
}

int CMP3Encoder::EncodeLocked(std::span<const int16_t> pcm, std::span<uint8_t> out)
{
    // The entry point depends on the current channelMode and the input channel count. LAME's byte
    // count or negative error is passed back unchanged.
    const bool stereo = m_inputFormat.nChannels == 2;
    const size_t frames = pcm.size() / m_inputFormat.nChannels;
    const int n = static_cast<int>(frames);
    const int outSize = clampedSize(out);
    if (m_params.channelMode == 0 && stereo) {
        // LAME reads the buffer only; its interface lacks the const.
        return lame_encode_buffer_interleaved(
            m_lame, const_cast<int16_t*>(pcm.data()), n, out.data(), outSize);
    }
    if (m_params.channelMode == 0)
        return lame_encode_buffer(m_lame, pcm.data(), pcm.data(), n, out.data(), outSize);
    if (!stereo)
        return lame_encode_buffer(m_lame, pcm.data(), nullptr, n, out.data(), outSize);
    // resize keeps capacity, so only a piece longer than all earlier ones allocates.
    m_left.resize(frames);
    m_right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        m_left[i] = pcm[2 * i];
        m_right[i] = pcm[2 * i + 1];
    }
    return lame_encode_buffer(m_lame, m_left.data(), m_right.data(), n, out.data(), outSize);
}

size_t CMP3Encoder::Finish(std::span<uint8_t> out)
{
    const std::lock_guard lock(m_lock);
    if (!m_lame)
        return 0;
    // LAME reports errors as negative byte counts: no output then.
    const int result = lame_encode_flush(m_lame, out.data(), clampedSize(out));
    const size_t bytes = result > 0 ? static_cast<size_t>(result) : 0;
    KESTRA_TRACE("mp3", "drain LAME: %d", result);
    // LAME is closed even when the flush fails, so encoding again needs Open.
    CloseLocked();
    return bytes;
}

} // namespace kestra
