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
// Threads: Create, CallWorker and Close from the controlling thread (CallWorker
// is serialised, one request at a time); GetRequest, CheckRequest and Reply
// from the worker only.
#pragma once

#include "platform/com/HResult.h"
#include "platform/dshow/Sync.h"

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
    // without a running worker.
    DWORD CallWorker(DWORD dwParam);
    // Waits until the worker thread has ended.
    void Close();
    BOOL ThreadExists() const;

    // Worker side.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dw);
    // Set while a request waits; the worker may wait on it together with its own events.
    CAMEvent& GetRequestHandle() { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    // Serialises the worker's own use of shared state, at the subclass's choice.
    CCritSec m_AccessLock;
    CCritSec m_WorkerLock;

protected:
    virtual DWORD ThreadProc() = 0;

private:
    CAMEvent m_EventSend { TRUE }; // manual reset: CheckRequest must not consume it
    CAMEvent m_EventComplete;
    DWORD m_dwParam = 0; // written before m_EventSend is set
    DWORD m_dwReturnVal = 0; // written before m_EventComplete is set
    std::thread m_thread; // guarded by m_AccessLock for Create/Close
};
