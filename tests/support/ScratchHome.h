// A scratch home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_DIRS and TMPDIR
// point into a fresh temporary folder, removed again afterwards, so that tests
// never touch the real user's settings, music or data folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestra::test {

class ScratchHome {
public:
    // `base` is where the scratch folder is made: the temporary folder, or
    // for example a memory file system for tests that write a lot.
    explicit ScratchHome(const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::string pattern = (base / "kestra-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(dataDir());
        std::filesystem::create_directories(tmp());
        set("HOME", home().string());
        set("XDG_CONFIG_HOME", configHome().string());
        set("XDG_DATA_DIRS", dataDir().string() + ":/usr/share");
        set("TMPDIR", tmp().string());
    }

    ~ScratchHome()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    // Sets an environment variable for the test's duration.
    void set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(name.c_str());
    }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    std::filesystem::path registryFile() const { return configHome() / "kestra" / "user.reg"; }
    std::filesystem::path dataDir() const { return root_ / "share"; }
    std::filesystem::path tmp() const { return root_ / "tmp"; }

    void writeRegistry(std::string_view text) const
    {
        std::filesystem::create_directories(registryFile().parent_path());
        writeFile(registryFile(), text);
    }
    std::string readRegistry() const { return readFile(registryFile()); }

    static void writeFile(const std::filesystem::path& path, std::string_view text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    static std::string readFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return std::move(text).str();
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace kestra::test
