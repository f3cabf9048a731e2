// SIGINT (Ctrl-C) and SIGTERM while a command works. The handler only notes
// the signal; the command looks at it between steps and ends as its own rules
// say: `capture` ends its stream and keeps what it captured, `encode` leaves
// OUT as it was. A second signal ends the process at once (the default
// action), for a command that does not answer.
#pragma once

namespace kestra::cli {

class Interruption {
public:
    // Catches SIGINT and SIGTERM until destroyed; one at a time.
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // The signal that arrived, or 0. Any thread.
    static int signal();
    // The exit status of a run ended by the signal: 128 + its number.
    static int exitStatus() { return 128 + signal(); }
};

} // namespace kestra::cli
