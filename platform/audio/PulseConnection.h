// The process's one connection to the sound server (PulseAudio, or
// PipeWire's pulse server), on a libpulse threaded main loop.
//
// Every libpulse object of the process (context, streams, operations) lives on
// this connection's main loop thread. Callers outside that thread take the
// main loop lock (PulseConnection::Lock) around every libpulse call and wait
// for answers with waitUntil(); libpulse callbacks run on the main loop thread
// with the lock already held and must neither block nor take it again.
//
// Connecting is lazy and bounded: when no server answers within
// kConnectTimeout, context() gives null and the caller reports "no device".
// A connection lost later (server gone) is made again on the next request.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kestra::audio {

class PulseConnection {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout { 2000 };
    // How long a request to a connected server may take before it is given up.
    static constexpr std::chrono::milliseconds kRequestTimeout { 2000 };

    using Clock = std::chrono::steady_clock;
    // A change on the server: facility and event type (pa_subscription_event_type_t)
    // and the index of the object, on the context that saw it. Called on the main loop thread, lock held.
    using Listener
        = std::function<void(pa_context* context, pa_subscription_event_type_t event, uint32_t index)>;

    // The process's connection; the main loop thread starts on first use.
    static PulseConnection& instance();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    // Holds the main loop lock. Not to be used on the main loop thread.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // The ready context, connecting first when needed; null when no server
    // answers. Call with the lock held, never on the main loop thread.
    pa_context* context();

    // Waits (lock held) until done() is true or the deadline passes; returns
    // done(). Callbacks that change what done() reads call signal().
    bool waitUntil(const std::function<bool()>& done, Clock::time_point deadline);

    // Runs a request to completion (lock held): waits until the operation is
    // done, cancelling it when kRequestTimeout passes or the connection fails.
    // Takes over the reference to operation; false when it did not complete.
    bool complete(pa_operation* operation);

    // Wakes the threads waiting in waitUntil(): from callbacks on the main loop
    // thread, or from any thread holding the lock.
    void signal();

    pa_threaded_mainloop* mainloop() const { return mainloop_; }

    // Listeners hear about every source, sink and server change while a
    // connection is up. Any thread, lock not held.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    PulseConnection();

    static void onContextState(pa_context* context, void* self);
    static void onSubscription(
        pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self);
    void disconnect();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr; // with the main loop lock
    std::map<int, Listener> listeners_; // with the main loop lock
    int nextListenerId_ = 1; // with the main loop lock
};

} // namespace kestra::audio
