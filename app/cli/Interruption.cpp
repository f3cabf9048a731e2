/*
 * Records the last SIGINT or SIGTERM in one process-wide atomic that any thread reads through
 * Interruption::signal(); the constructor clears it and installs the handler, the destructor puts
 * back the default action.
 */
#include "app/cli/Interruption.h"

#include <atomic>
#include <csignal>

namespace kestra::cli {

namespace {

// The process's signal disposition is a process-wide service; so is this.
std::atomic<int> g_signal { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

void noteSignal(int number)
{
    g_signal.store(number);
}

void install(void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

Interruption::Interruption()
{
    g_signal.store(0);
    // SA_RESTART lets system calls cut short by the signal resume instead of failing with EINTR.
    install(noteSignal, SA_RESETHAND | SA_RESTART);
}

Interruption::~Interruption()
{
    install(SIG_DFL, 0);
}

int Interruption::signal()
{
    return g_signal.load();
}

} // namespace kestra::cli
