// kestra-cli devices and capture on the private sound server, as a user runs
// them: every device with its lines and volume, and a recording of the tone
// by the name devices gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The command's standard output and exit status.
std::pair<std::string, int> run(const std::string& arguments)
{
    std::string output;
    FILE* pipe = popen((std::string(KESTRA_CLI) + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return { output, -1 };
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    return { output, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

TEST(AudioCommandsTest, DevicesListsEverySourceWithItsLineAndVolume)
{
    const auto [output, status] = run("devices");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output,
        "0: Monitor of Null Output\n"
        "   * Monitor of Null Output\n"
        "     recording volume: 65535 (0 to 65535)\n"
        "1: Sine source at 440 Hz\n"
        "   * Sine source at 440 Hz\n"
        "     recording volume: 65535 (0 to 65535)\n"
        "2: Monitor of Tone Output\n"
        "   * Monitor of Tone Output\n"
        "     recording volume: 65535 (0 to 65535)\n");
}

TEST(AudioCommandsTest, CaptureRecordsTheNamedDevice)
{
    const std::filesystem::path file
        = std::filesystem::temp_directory_path() / ("kestra-capture-" + std::to_string(getpid()) + ".raw");
    const auto [output, status] = run("capture 'Monitor of Tone Output' 3.5 " + file.string());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(", 0 discontinuities"), std::string::npos) << output;
    // Whole half-second samples (the default), at least one of them: the
    // null sink hands its monitor its first audio within two seconds.
    const auto bytes = std::filesystem::file_size(file);
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(bytes % 88200, 0u);
    std::filesystem::remove(file);

    EXPECT_EQ(run("capture 'No Such Device' 1 " + file.string()).second, 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
