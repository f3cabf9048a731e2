/*
 * Plays a continuous sine through the sound server's client API into one named sink, after putting
 * that sink and its monitor back at normal volume and unmuted. The constructor does all setup
 * under the connection's main-loop lock and sets ok_ only when the new playback stream reaches the
 * ready state; every earlier failure just returns with ok_ false. Once connected, the server's
 * main loop calls onWrite whenever it wants data, and onWrite synthesizes the next frames from
 * frame_ so the wave stays continuous across calls.
 */
#include "tests/platform/audio/TonePlayer.h"

#include "platform/audio/Sources.h"

#include <cmath>
#include <numbers>

using kestra::audio::PulseConnection;

TonePlayer::TonePlayer(const std::string& sink, std::vector<double> levelsDb, double swingHz)
    : swingHz_(swingHz)
{
    // Levels in dBFS become linear factors, one per channel: -6 dB gives 10^(-0.3) ≈ 0.501, and
    // -20 dB gives 0.1.
    for (const double dB : levelsDb)
        amplitudes_.push_back(static_cast<float>(std::pow(10.0, dB / 20.0)));
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    if (!context)
        return;
    // Whatever another test left: the sink and its monitor at normal volume.
    pa_cvolume normal;
    pa_cvolume_set(&normal, 2, PA_VOLUME_NORM);
    if (!connection.complete(pa_context_set_sink_volume_by_name(context, sink.c_str(), &normal, nullptr, nullptr))
        || !connection.complete(pa_context_set_sink_mute_by_name(context, sink.c_str(), 0, nullptr, nullptr))
        || !connection.complete(pa_context_set_source_volume_by_name(
            context, (sink + ".monitor").c_str(), &normal, nullptr, nullptr))
        || !connection.complete(pa_context_set_source_mute_by_name(
            context, (sink + ".monitor").c_str(), 0, nullptr, nullptr)))
        return;
    const pa_sample_spec spec { PA_SAMPLE_FLOAT32NE, kRate, static_cast<uint8_t>(amplitudes_.size()) };
    stream_ = pa_stream_new(context, "Test tone", &spec, nullptr);
    if (!stream_)
        return;
    pa_stream_set_write_callback(stream_, &TonePlayer::onWrite, this);
    // Half a second of buffer: the tone never runs dry on a busy machine.
    pa_buffer_attr attributes;
    attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize = static_cast<uint32_t>(-1);
    // The target length is 500 ms in bytes for this spec: with two float channels at 44100 Hz that
    // is 44100 × 8 / 2 = 176400.
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(500000, &spec));
    pa_cvolume volume;
    pa_cvolume_set(&volume, spec.channels, PA_VOLUME_NORM);
    if (pa_stream_connect_playback(
            stream_, sink.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY, &volume, nullptr)
        != 0)
        return;
    connection.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
        PulseConnection::Clock::now() + PulseConnection::kRequestTimeout);
    // Only READY counts, so a failed stream, or one still creating when the timeout passes, leaves
    // ok_ false.
    ok_ = pa_stream_get_state(stream_) == PA_STREAM_READY;
}

TonePlayer::~TonePlayer()
{
    if (!stream_)
        return;
    PulseConnection::Lock lock(PulseConnection::instance());
    // The callback is cleared first so the main loop cannot call onWrite on a player that is being
    // destroyed.
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void TonePlayer::onWrite(pa_stream* stream, size_t bytes, void* self)
{
    auto* player = static_cast<TonePlayer*>(self);
    const size_t channels = player->amplitudes_.size();
    // Rounds down to whole frames: 4100 bytes in stereo is 1025 floats, kept as 1024.
    std::vector<float> samples(bytes / sizeof(float) / channels * channels);
    for (size_t i = 0; i < samples.size(); i += channels, ++player->frame_) {
        const double seconds = static_cast<double>(player->frame_) / kRate;
        double value = std::sin(2.0 * std::numbers::pi * kFrequency * seconds);
        if (player->swingHz_ > 0.0)
            value *= 0.55 + 0.45 * std::sin(2.0 * std::numbers::pi * player->swingHz_ * seconds);
        for (size_t c = 0; c < channels; ++c)
            samples[i + c] = player->amplitudes_[c] * static_cast<float>(value);
    }
    pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

std::string deviceNameOfSource(const std::string& sourceName)
{
    const std::vector<kestra::audio::SourceInfo> sources = kestra::audio::listSources();
    // names is taken by index so it lines up with sources; the first match wins, and no match
    // gives an empty string.
    const std::vector<std::string> names = kestra::audio::deviceNames(sources);
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].name == sourceName)
            return names[i];
    return {};
}
