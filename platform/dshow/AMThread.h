// CAMThread: a worker thread driven by requests.
//
// The controlling thread calls Create() to start the worker, then CallWorker(n)
// to hand it request n and wait for its reply. The worker's ThreadProc (the one
// method a subclass overrides) loops on GetRequest() (blocks for the next
// request) or CheckRequest() (polls while it streams), acts, and answers with
// Reply(result); it returns from ThreadProc to end the thread. Close() waits
// for the thread to end, so a subclass sends its "exit" request first.
//
//     DWORD ThreadProc() override {
//         for (;;) {
//             switch (GetRequest()) {
//             case CMD_RUN:  Reply(S_OK); stream until CheckRequest(&cmd) says stop; break;
//             case CMD_EXIT: Reply(S_OK); return 0;
//             }
//         }
//     }
//
// A request the worker can no longer answer fails at once: CallWorker returns
// E_FAIL (as a DWORD) without a started worker and once ThreadProc has
// returned, also when it returns while a request waits for its reply.
//
// Locks: the class's locks are its own and private (one serialises the
// controlling side, one guards the request and reply); a subclass keeps its
// own state under locks of its own. No lock of the class is held while
// ThreadProc runs, so the worker may take any lock of the subclass.
//
// Threads: Create, CallWorker and Close from the controlling thread (CallWorker
// is serialised, one request at a time); GetRequest, CheckRequest, Reply and
// GetRequestParam from the worker only. ThreadExists from any thread.
#pragma once

#include "platform/com/HResult.h"
#include "platform/dshow/Sync.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CAMThread {
public:
    explicit CAMThread(HRESULT* phr = nullptr);
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;
    // Waits for the thread to end (Close). A subclass tells its worker to exit
    // and closes it in its own destructor, before its members go away.
    virtual ~CAMThread();

    // Starts the worker; false when it is already running or cannot start.
    BOOL Create();
    // Sends a request and waits for the worker's Reply; E_FAIL (as a DWORD)
    // without a running worker or when the worker ends without replying.
    DWORD CallWorker(DWORD dwParam);
    // Waits until the worker thread has ended.
    void Close();
    // True from Create until Close, even after ThreadProc has returned.
    BOOL ThreadExists() const;

    // Worker side.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dw);
    // Set while a request waits; the worker may wait on it together with its own events.
    CAMEvent& GetRequestHandle() { return m_EventSend; }
    DWORD GetRequestParam() const;

protected:
    virtual DWORD ThreadProc() = 0;

private:
    void WorkerMain();

    std::mutex m_callLock; // serialises Create, CallWorker and Close (the controlling side)
    mutable std::mutex m_stateLock; // guards the request and reply below
    std::condition_variable m_stateChanged; // a reply came or the worker ended; with m_stateLock
    CAMEvent m_EventSend { TRUE }; // manual reset: CheckRequest must not consume it
    DWORD m_dwParam = 0; // with m_stateLock; written before m_EventSend is set
    DWORD m_dwReturnVal = 0; // with m_stateLock
    bool m_bReplied = false; // with m_stateLock
    bool m_bExited = true; // ThreadProc has returned (or never started); with m_stateLock
    std::atomic<bool> m_bExists { false }; // between Create and Close
    std::thread m_thread; // with m_callLock
};
