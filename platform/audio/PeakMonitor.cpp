/*
 * Opens a record stream on a named source with the server's peak detection, and collects per
 * channel the largest magnitude it reports until read() takes and clears it. start() finds the
 * source under the main loop lock, then creates and connects the stream, and waits up to the
 * request timeout for it to leave the creating state. onRead and onState run on the main loop
 * thread and write peaks_, fresh_ and lost_ under mutex_. release() unhooks both callbacks before
 * it drops the stream, so no callback reaches a monitor whose stream is gone.
 */
#include "platform/audio/PeakMonitor.h"

#include "platform/audio/PulseConnection.h"
#include "platform/audio/Sources.h"
#include "platform/com/Trace.h"

#include <algorithm>
#include <cmath>

namespace kestra::audio {

PeakMonitor::~PeakMonitor()
{
    stop();
}

bool PeakMonitor::start(const std::string& deviceName, std::string& error)
{
    // Dropping the earlier stream and its peaks first means that a failed start leaves nothing
    // running and read() returns empty channels.
    stop();
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    const std::optional<std::vector<SourceInfo>> sources = querySources(connection);
    if (!sources) {
        error = "The sound server does not answer.";
        return false;
    }
    const SourceInfo* source = sourceNamed(*sources, deviceName);
    if (!source) {
        error = "There is no sound device named \"" + deviceName + "\".";
        return false;
    }
    // One float frame per peak, in the source's own channels so that the
    // server does not mix them.
    pa_sample_spec spec { PA_SAMPLE_FLOAT32NE, kRate, source->sampleSpec.channels };
    pa_channel_map map = source->channelMap;
    // When the source's map does not fit the channel count, a default map for that count is used
    // instead, so stream creation does not fail on the map alone.
    if (!pa_channel_map_compatible(&map, &spec))
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Input level");
    pa_context* context = connection.context();
    // A null context means there is no server or it did not become ready, and this ends in the
    // refusal message.
    stream_ = context ? pa_stream_new_with_proplist(context, "Input level", &spec, &map, properties) : nullptr;
    pa_proplist_free(properties);
    if (!stream_) {
        error = "The sound server refused to measure \"" + deviceName + "\".";
        return false;
    }
    {
        std::lock_guard guard(mutex_);
        // The peaks are set to one zero per channel before the callbacks are installed, so onRead
        // always finds peaks_ sized to the stream's channels.
        peaks_.assign(spec.channels, 0.0F);
        fresh_ = false;
        lost_ = false;
    }
    // Both callbacks are in place before connecting, so neither the first data nor an early
    // failure is missed.
    pa_stream_set_read_callback(stream_, &PeakMonitor::onRead, this);
    pa_stream_set_state_callback(stream_, &PeakMonitor::onState, this);
    // A fragment of one frame: each peak comes as soon as it is measured.
    pa_buffer_attr attributes {};
    // The value -1 leaves each of these sizes to the server.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    // The fragment is one frame. For two channels of 32-bit floats that is 8 bytes, so each peak
    // is handed over on its own.
    attributes.fragsize = static_cast<uint32_t>(pa_frame_size(&spec));
    const auto flags
        = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    bool ready = pa_stream_connect_record(stream_, source->name.c_str(), &attributes, flags) == 0;
    if (ready) {
        // onState signals the connection, which wakes this wait. Anything but READY afterwards,
        // including a timeout still in CREATING, counts as failure.
        connection.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
            PulseConnection::Clock::now() + PulseConnection::kRequestTimeout);
        ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    KESTRA_TRACE("audio", "peak stream on %s: %s", source->name.c_str(), ready ? "ready" : "failed");
    if (!ready) {
        // This is release() and not stop(), because the main loop lock is already held here.
        release();
        error = "The sound server could not measure the level of \"" + deviceName + "\".";
        return false;
    }
    return true;
}

void PeakMonitor::stop()
{
    if (!stream_)
        return;
    PulseConnection::Lock lock(PulseConnection::instance());
    release();
}

void PeakMonitor::release()
{
    if (!stream_)
        return;
    // The callbacks are cleared before disconnecting, because disconnecting can still fire the
    // state callback with this monitor.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    std::lock_guard guard(mutex_);
    peaks_.clear();
    fresh_ = false;
    lost_ = false;
}

PeakMonitor::Peaks PeakMonitor::read()
{
    std::lock_guard guard(mutex_);
    Peaks peaks { peaks_, fresh_, lost_ };
    // Zeroing after the copy makes each read cover only the span since the previous read. lost_ is
    // not cleared here and stays set until release().
    std::fill(peaks_.begin(), peaks_.end(), 0.0F);
    fresh_ = false;
    return peaks;
}

void PeakMonitor::onRead(pa_stream* stream, size_t, void* self)
{
    auto* monitor = static_cast<PeakMonitor*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        if (data) { // a hole (no data) measured nothing
            const auto* samples = static_cast<const float*>(data);
            const size_t count = bytes / sizeof(float);
            std::lock_guard guard(monitor->mutex_);
            const size_t channels = monitor->peaks_.size();
            // Only whole frames are counted. With 2 channels and 5 floats, two frames are read and
            // the last float is ignored. With no channels, nothing is read.
            for (size_t i = 0; channels > 0 && i + channels <= count; i += channels)
                for (size_t c = 0; c < channels; ++c)
                    monitor->peaks_[c] = std::max(monitor->peaks_[c], std::fabs(samples[i + c]));
            monitor->fresh_ = true;
        }
        // The fragment is dropped even for a hole; without this, the next peek would return the
        // same fragment again.
        pa_stream_drop(stream);
    }
}

void PeakMonitor::onState(pa_stream* stream, void* self)
{
    auto* monitor = static_cast<PeakMonitor*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        std::lock_guard guard(monitor->mutex_);
        monitor->lost_ = true;
    }
    // Signalling on every state change is what ends the wait for the stream to leave
    // PA_STREAM_CREATING in start().
    PulseConnection::instance().signal();
}

} // namespace kestra::audio
