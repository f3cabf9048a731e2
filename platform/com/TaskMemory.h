// Task memory: the allocator shared by callers and callees across interfaces.
// A callee that hands out memory (a media type's format block, a pin id, a file
// name) allocates it with CoTaskMemAlloc and the caller frees it with
// CoTaskMemFree. TaskMemPtr<T> frees it automatically.
#pragma once

#include "platform/com/Types.h"

#include <cstddef>
#include <utility>

void* CoTaskMemAlloc(std::size_t cb);
void* CoTaskMemRealloc(void* pv, std::size_t cb);
void CoTaskMemFree(void* pv);

// A task-memory copy of a wide string (null for null input or no memory).
LPWSTR CoTaskMemStrDup(LPCWSTR text);

template <class T> class TaskMemPtr {
public:
    TaskMemPtr() noexcept = default;
    explicit TaskMemPtr(T* p) noexcept
        : m_p(p)
    { }
    TaskMemPtr(TaskMemPtr&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    { }
    TaskMemPtr& operator=(TaskMemPtr&& other) noexcept
    {
        reset(std::exchange(other.m_p, nullptr));
        return *this;
    }
    TaskMemPtr(const TaskMemPtr&) = delete;
    TaskMemPtr& operator=(const TaskMemPtr&) = delete;
    ~TaskMemPtr() { reset(); }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator[](std::size_t i) const noexcept { return m_p[i]; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    // For out-parameters: frees what is held and gives the slot to fill.
    T** put() noexcept
    {
        reset();
        return &m_p;
    }
    [[nodiscard]] T* release() noexcept { return std::exchange(m_p, nullptr); }
    void reset(T* p = nullptr) noexcept
    {
        if (m_p)
            CoTaskMemFree(m_p);
        m_p = p;
    }

private:
    T* m_p = nullptr;
};
