// The developer trace: silent by default, per category when switched on.
// Each case runs in a fresh child process, because the switch is read once.
#include "platform/com/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void TraceWith(const char* setting)
{
    if (setting)
        setenv("KESTRA_DEBUG", setting, 1);
    else
        unsetenv("KESTRA_DEBUG");
    std::fputs("begin\n", stderr);
    KESTRA_TRACE("graph", "state %d", 2);
    KESTRA_TRACE("alloc", "commit");
    std::fputs("end\n", stderr);
    std::exit(0);
}

TEST(TraceDeathTest, WritesOnlyTheCategoriesSwitchedOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TraceWith(nullptr), ::testing::ExitedWithCode(0), "^begin\nend\n$");
    EXPECT_EXIT(TraceWith("pin,graph"), ::testing::ExitedWithCode(0),
        "^begin\n\\[kestra:graph [0-9a-f]+\\] state 2\nend\n$");
    EXPECT_EXIT(TraceWith("all"), ::testing::ExitedWithCode(0),
        "^begin\n\\[kestra:graph [0-9a-f]+\\] state 2\n\\[kestra:alloc [0-9a-f]+\\] commit\nend\n$");
    EXPECT_EXIT(TraceWith("graphs,"), ::testing::ExitedWithCode(0), "^begin\nend\n$");
}

} // namespace
