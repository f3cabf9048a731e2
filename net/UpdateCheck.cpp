#include "net/UpdateCheck.h"

#include "net/ModuleVersionInfo.h"
#include "net/UpdateReply.h"
#include "net/UrlPost.h"
#include "settings/DataFolder.h"
#include "settings/SettingsStore.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace {

constexpr char kDefaultServer[] = "update.dravik-solutions.com";
constexpr char kRequestPath[] = "/cgi-bin/dk_kestra_upcln.pyg?ver=";
constexpr std::uint32_t kChunkSize = 512;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysBetweenChecks = 10;
// The data file is the installation's few bytes; anything far larger is not it.
constexpr std::uintmax_t kMaxDataFileSize = 1024 * 1024;

// The whole data file, or nothing when it is missing, unreadable, too large
// or not a regular file (a pipe or device there would block the GUI thread).
std::optional<std::vector<unsigned char>> readDataFile(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxDataFileSize)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<unsigned char> body;
    body.reserve(512);
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || body.size() > kMaxDataFileSize)
        return std::nullopt;
    return body;
}

} // namespace

// What the GUI thread and the worker share for one check.
struct UpdateCheck::Flight {
    UrlPost post; // the worker's while it runs; the GUI thread's once `ended`
    std::mutex lock;
    std::condition_variable endedChanged;
    bool ended = false;  // with lock
    bool mayPost = true; // with lock; false once the frame no longer listens
};

bool scheduleUpdateCheck(SettingsStore& store, std::int64_t now)
{
    if (!store.readFirstStartMarker()) {
        store.writeFirstStartMarker();
        store.writeLastChecked(now);
    }
    DWORD lastChecked = 0;
    store.readLastChecked(lastChecked);
    const std::int64_t days = (now - static_cast<std::int64_t>(lastChecked)) / kSecondsPerDay;
    if (days < 0) {
        store.writeLastChecked(now);
        return false;
    }
    return days > kDaysBetweenChecks;
}

std::string updateServerHost()
{
    const char* configured = std::getenv(kUpdateServerVariable);
    return configured && *configured ? configured : kDefaultServer;
}

UpdateCheck::Environment UpdateCheck::systemEnvironment()
{
    return Environment { &isOnline, &dataFilePath, updateServerHost(), HttpLimits {} };
}

UpdateCheck::UpdateCheck(HWND frame, Environment environment)
    : frame_(frame)
    , environment_(std::move(environment))
{
}

UpdateCheck::~UpdateCheck()
{
    stop();
}

UpdateCheck::Start UpdateCheck::start()
{
    if (finished_)
        return Start::Finished;
    if (inFlight())
        return Start::InFlight;
    if (!environment_.isOnline())
        return Start::Offline;
    std::optional<std::vector<unsigned char>> body = readDataFile(environment_.dataFilePath());
    if (!body)
        return Start::NoDataFile;

    auto flight = std::make_shared<Flight>();
    const std::string path = kRequestPath + ModuleVersionInfo().queryValue("ProductVersion");
    if (!flight->post.prepare(environment_.host, path, std::move(*body), kChunkSize, frame_,
            static_cast<std::int32_t>(kUpdateCompletionCode), environment_.limits)) {
        finished_ = true; // a wrong address stays wrong for the rest of the run
        return Start::NoAddress;
    }
    // The worker keeps its own reference: a worker left behind by stop() still
    // has its exchange when it ends.
    try {
        worker_ = std::thread([flight] {
            flight->post.exchange();
            std::lock_guard<std::mutex> guard(flight->lock);
            flight->ended = true;
            if (flight->mayPost)
                PostMessage(flight->post.target(), UM_UPDATE_CHECKED,
                    static_cast<WPARAM>(flight->post.completionCode()), 0);
            flight->endedChanged.notify_all();
        });
    } catch (const std::system_error&) {
        return Start::NoWorker; // out of threads now; the next tick tries again
    }
    flight_ = flight;
    return Start::Started;
}

std::optional<std::string> UpdateCheck::finish()
{
    if (!inFlight())
        return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(flight_->lock);
        if (!flight_->ended)
            return std::nullopt; // a stray message: the check goes on
    }
    worker_.join(); // it has posted, so it is ending now
    finished_ = true;
    const std::shared_ptr<Flight> flight = std::move(flight_);
    return updatePageFromReply(flight->post.response());
}

bool UpdateCheck::stop(std::chrono::milliseconds wait)
{
    if (!inFlight())
        return true;
    bool ended = false;
    {
        std::unique_lock<std::mutex> guard(flight_->lock);
        flight_->mayPost = false;
        flight_->post.cancel();
        ended = flight_->endedChanged.wait_for(guard, wait, [this] { return flight_->ended; });
    }
    if (ended)
        worker_.join();
    else
        worker_.detach();
    flight_.reset();
    finished_ = true;
    return ended;
}
