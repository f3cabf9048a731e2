/*
 * Draws and clears a one-line progress report on standard error, only when it is a terminal.
 * update rewrites the line in place with a carriage return and erase-line, at most once per 100
 * ms. The destructor erases whatever was drawn.
 */
#include "app/cli/ProgressLine.h"

#include <cstdio>
#include <unistd.h>

namespace kestra::cli {

ProgressLine::ProgressLine(std::string what, double totalSeconds)
    : what_(std::move(what))
    , total_(totalSeconds)
    , shown_(::isatty(STDERR_FILENO) == 1)
{ }

ProgressLine::~ProgressLine()
{
    if (drawn_)
        std::fprintf(stderr, "\r\033[K");
}

void ProgressLine::update(double doneSeconds)
{
    if (!shown_)
        return;
    const Clock::time_point now = Clock::now();
    // The first call always draws; later calls within 100 ms of the last draw are dropped.
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100))
        return;
    lastDrawn_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (total_ > 0)
        std::fprintf(stderr, "\r\033[K%s: %.0f%% (%.1f s of %.1f s of audio", what_.c_str(),
            100.0 * doneSeconds / total_, doneSeconds, total_);
    else
        std::fprintf(stderr, "\r\033[K%s: (%.1f s of audio", what_.c_str(), doneSeconds);
    // Speed appears only after 0.2 s of work; 7 s of audio in 0.2 s shows 35.0x.
    if (elapsed > 0.2)
        std::fprintf(stderr, ", %.1fx real time", doneSeconds / elapsed);
    std::fprintf(stderr, ")");
    std::fflush(stderr);
}

} // namespace kestra::cli
