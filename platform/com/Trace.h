// Developer trace on standard error, silent unless switched on per category:
//     KESTRA_DEBUG=graph,alloc ./kestra      (or KESTRA_DEBUG=all)
//     KESTRA_TRACE("graph", "connect %ls -> %ls: 0x%08x", out, in, hr);
// The arguments are evaluated only when the category is on. This is not a log:
// the recorder writes none; traces are for explaining a misbehaving graph.
#pragma once

#include <string_view>

bool TraceEnabled(std::string_view category);
void TraceWrite(std::string_view category, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define KESTRA_TRACE(category, ...)                                                                          \
    do {                                                                                                     \
        if (TraceEnabled(category))                                                                          \
            TraceWrite(category, __VA_ARGS__);                                                               \
    } while (0)
