// ComPtr<T>: an owning pointer to a reference-counted object. Copying adds a
// reference, destruction or Reset releases it. Out-parameters of the object
// model are filled through GetAddressOf() (or ReleaseAndGetAddressOf() when the
// pointer may already hold something):
//     ComPtr<IPin> pin;
//     RETURN_IF_FAILED(filter->FindPin(L"In", pin.GetAddressOf()));
// As<U>() asks the object for another interface.
#pragma once

#include "platform/com/Unknown.h"

#include <cstddef>
#include <utility>

template <class T> class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept { }
    // Takes a new reference to p (like assigning a raw pointer to a holder).
    ComPtr(T* p) noexcept
        : m_p(p)
    {
        addRef();
    }
    ComPtr(const ComPtr& other) noexcept
        : ComPtr(other.m_p)
    { }
    ComPtr(ComPtr&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    { }
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
    noexcept
        : ComPtr(static_cast<T*>(other.Get()))
    { }
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
    noexcept
        : m_p(other.Detach())
    { }
    ~ComPtr() { release(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ComPtr& operator=(T* p) noexcept { return *this = ComPtr(p); }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    operator T*() const noexcept { return m_p; }

    // For out-parameters; the pointer must be empty (checked by the caller's design).
    T** GetAddressOf() noexcept { return &m_p; }
    T** ReleaseAndGetAddressOf() noexcept
    {
        release();
        return &m_p;
    }
    void Reset() noexcept { release(); }
    // Takes over a reference the caller owns, without adding one.
    void Attach(T* p) noexcept
    {
        release();
        m_p = p;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    // Hands out a counted copy through an out-parameter.
    HRESULT CopyTo(T** pp) const noexcept
    {
        if (!pp)
            return E_POINTER;
        *pp = m_p;
        addRef();
        return S_OK;
    }

    template <class U> HRESULT As(ComPtr<U>* other) const noexcept
    {
        if (!m_p)
            return E_POINTER;
        return m_p->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
    }
    template <class U> ComPtr<U> As() const noexcept
    {
        ComPtr<U> result;
        As(&result);
        return result;
    }

private:
    void addRef() const noexcept
    {
        if (m_p)
            m_p->AddRef();
    }
    void release() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    T* m_p = nullptr;
};

// Creates an object of the object model and takes the first reference.
template <class T, class... Args> ComPtr<T> MakeCom(Args&&... args)
{
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}
