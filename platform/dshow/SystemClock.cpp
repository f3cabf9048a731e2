/*
 * Implements the system reference clock over std::chrono::steady_clock, in 100 ns units. Advise
 * requests go into a map keyed by a cookie counting up from 1. The first request starts one timer
 * thread that, holding the same mutex, sets each event whose time has come, removes one-shot
 * requests and moves periodic ones on by their period. It then sleeps until the earliest due time,
 * or until a new request or the destructor wakes it.
 */
#include "platform/dshow/SystemClock.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/Sync.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Units = std::chrono::duration<LONGLONG, std::ratio<1, UNITS>>;

REFERENCE_TIME Now()
{
    // duration_cast truncates, so a steady_clock reading of 1,234 ns becomes 12 units.
    return std::chrono::duration_cast<Units>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point ToTimePoint(REFERENCE_TIME t)
{
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(Units(t)));
}

class CSystemClock : public CUnknown, public IReferenceClock {
public:
    CSystemClock(IUnknown* outer, HRESULT*)
        : CUnknown(L"System clock", outer)
    {
    }

    ~CSystemClock() override
    {
        {
            std::lock_guard lock(lock_);
            // quit_ is set under lock_ because serve reads it only while holding the lock, so the
            // wake-up cannot fall between serve's check and its wait.
            quit_ = true;
        }
        wake_.notify_all();
        // The thread exists only if a request was ever made; it is joined before the map and mutex
        // it uses are destroyed.
        if (timer_.joinable())
            timer_.join();
    }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT GetTime(REFERENCE_TIME* time) override
    {
        if (!time)
            return E_POINTER;
        *time = Now();
        return S_OK;
    }

    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, CAMEvent* event, DWORD_PTR* cookie) override
    {
        if (!event || !cookie)
            return E_POINTER;
        return add({baseTime + streamTime, 0, event}, cookie);
    }

    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, CAMEvent* semaphore,
                           DWORD_PTR* cookie) override
    {
        if (!semaphore || !cookie)
            return E_POINTER;
        // A zero period would make serve treat the request as one-shot, and a negative period
        // would move its due time backwards on each pass.
        if (periodTime <= 0 || startTime < 0)
            return E_INVALIDARG;
        return add({startTime, periodTime, semaphore}, cookie);
    }

    HRESULT Unadvise(DWORD_PTR cookie) override
    {
        std::lock_guard lock(lock_);
        // S_FALSE covers an unknown cookie, and also a one-shot request, which serve erases once
        // it has signalled it.
        return advises_.erase(cookie) ? S_OK : S_FALSE;
    }

private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for a one-shot request
        CAMEvent* event;
    };

    HRESULT add(const Advise& advise, DWORD_PTR* cookie)
    {
        {
            std::lock_guard lock(lock_);
            *cookie = nextCookie_++;
            advises_.emplace(*cookie, advise);
            // The check and the start happen under lock_, so two first requests cannot both start
            // a thread.
            if (!timer_.joinable())
                timer_ = std::thread([this] { serve(); });
        }
        // Wakes serve so it recomputes its deadline, since the new request may be due before the
        // one it sleeps until.
        wake_.notify_all();
        return S_OK;
    }

    // The timer thread: signals every request whose time has come.
    void serve()
    {
        std::unique_lock lock(lock_);
        while (!quit_) {
            REFERENCE_TIME next = std::numeric_limits<REFERENCE_TIME>::max();
            const REFERENCE_TIME now = Now();
            for (auto it = advises_.begin(); it != advises_.end();) {
                Advise& a = it->second;
                if (a.due <= now) {
                    a.event->Set();
                    if (a.period == 0) {
                        it = advises_.erase(it);
                        continue;
                    }
                    // A periodic request moves on by one period per pass, so a late one catches
                    // up: due 0, period 10, now 35 fires on four passes in a row (due 0, 10, 20,
                    // 30), and after that it waits for 40.
                    a.due += a.period;
                }
                next = std::min(next, a.due);
                ++it;
            }
            if (next == std::numeric_limits<REFERENCE_TIME>::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, ToTimePoint(next));
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::map<DWORD_PTR, Advise> advises_;  // with lock_
    DWORD_PTR nextCookie_ = 1;             // with lock_
    bool quit_ = false;                    // with lock_
    std::thread timer_;                    // started under lock_, joined by the destructor
};

}  // namespace

HRESULT CreateSystemClockObject(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CSystemClock>(outer, riid, object);
}

HRESULT CreateSystemClock(IReferenceClock** clock)
{
    return CreateSystemClockObject(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(clock));
}
