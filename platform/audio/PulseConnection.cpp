/*
 * Owns one process-wide threaded main loop and one lazily made, reconnecting context to the sound
 * server, and gives callers the means to wait on it. Lock holds the loop lock; waitUntil sleeps on
 * the loop's signal until a condition holds or a deadline passes; complete waits out one
 * operation. Callers hold a Lock around context(), complete() and waitUntil(), while addListener
 * and removeListener take it themselves. The context-state and operation callbacks only signal,
 * and subscription events fan out to the listeners registered under ids.
 */
#include "platform/audio/PulseConnection.h"

#include <string>
#include <unistd.h>

namespace kestra::audio {

namespace {

// The client name the server shows for us (pactl list clients, desktop mixers).
constexpr const char* kClientName = "Dravik Audio Recorder";

// This carries the main loop to the timer callback. It lives on waitUntil's stack, which is why
// the timer is freed before waitUntil returns.
struct WakeUp {
    pa_threaded_mainloop* mainloop;
};

} // namespace

PulseConnection& PulseConnection::instance()
{
    // This is a function-local static: it is built on the first call and is destroyed at program
    // exit, which stops the loop thread.
    static PulseConnection connection;
    return connection;
}

PulseConnection::PulseConnection()
    : mainloop_(pa_threaded_mainloop_new())
{
    pa_threaded_mainloop_set_name(mainloop_, "pulse-mainloop");
    pa_threaded_mainloop_start(mainloop_);
}

PulseConnection::~PulseConnection()
{
    {
        // The lock covers only the teardown of the context and the listeners. It is released
        // before pa_threaded_mainloop_stop, which waits for the loop thread to end.
        Lock lock(*this);
        disconnect();
        listeners_.clear();
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection)
    : mainloop_(connection.mainloop_)
{
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(mainloop_, 0);
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    // When the condition already holds, it returns without arming a timer.
    if (done())
        return true;
    // A timer on the main loop wakes us at the deadline, so that a server that
    // never answers cannot hold the caller.
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
        return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    timeval when {};
    // The remaining steady-clock time is turned into a wall-clock time for the loop's timer. For
    // example, with 5 s left, the timer fires 5,000,000 µs after the current time of day.
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(remaining.count()));
    WakeUp wakeUp { mainloop_ };
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            pa_threaded_mainloop_signal(static_cast<WakeUp*>(data)->mainloop, 0);
        },
        &wakeUp);
    bool result = done();
    // Any signal on the loop wakes this wait, not only the one meant for it, so the condition and
    // the deadline are checked again after each wake.
    while (!result && Clock::now() < deadline) {
        pa_threaded_mainloop_wait(mainloop_);
        result = done();
    }
    api->time_free(timer);
    return result;
}

bool PulseConnection::complete(pa_operation* operation)
{
    if (!operation)
        return false;
    // The condition also ends when the context goes bad, so a dropped connection does not make the
    // caller wait out the whole timeout.
    pa_context* context = context_;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
    const bool done = waitUntil(
        [&] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING
                || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        },
        Clock::now() + kRequestTimeout);
    // Only PA_OPERATION_DONE counts. A cancelled operation, or one still running at the deadline,
    // gives false.
    const bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // The callback is removed before the last reference is dropped, so the operation cannot signal
    // through this afterwards.
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return completed;
}

pa_context* PulseConnection::context()
{
    // A ready context is reused. Any other state tears it down and connects again, so a server
    // that restarted is picked up on the next call.
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
        return context_;
    disconnect();

    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "kestra");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_ID, std::to_string(getpid()).c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), kClientName, properties);
    pa_proplist_free(properties);
    if (!context_)
        return nullptr;
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    // Never start a server behind the user's back: no server means no device.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        disconnect();
        return nullptr;
    }
    // onContextState signals on each state change, which ends this wait as soon as the context is
    // ready or has failed.
    const bool ready = waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        Clock::now() + kConnectTimeout);
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        disconnect();
        return nullptr;
    }
    // The subscription callback is set before subscribing, so the first event already reaches the
    // listeners.
    pa_context_set_subscribe_callback(context_, &PulseConnection::onSubscription, this);
    // The answer is not awaited: events only matter once they arrive.
    if (pa_operation* op = pa_context_subscribe(context_,
            static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr))
        pa_operation_unref(op);
    return context_;
}

void PulseConnection::disconnect()
{
    if (!context_)
        return;
    // Both callbacks are cleared first, so that disconnecting no longer calls back into this
    // object.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseConnection::onContextState(pa_context*, void* self)
{
    static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::onSubscription(
    pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self)
{
    // Listeners run on the main loop thread with the loop lock held. They receive the server's
    // event type and object index as given.
    for (const auto& [id, listener] : static_cast<PulseConnection*>(self)->listeners_)
        listener(context, event, index);
}

int PulseConnection::addListener(Listener listener)
{
    Lock lock(*this);
    // Ids come from a counter, so a removed id is not given out again by later calls. Erasing an
    // unknown id does nothing.
    const int id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void PulseConnection::removeListener(int id)
{
    Lock lock(*this);
    listeners_.erase(id);
}

} // namespace kestra::audio
