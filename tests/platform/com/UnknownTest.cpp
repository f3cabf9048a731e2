// The object model's rules: QueryInterface identity and symmetry, counting,
// aggregation, ComPtr ownership, task memory and variants.
#include "platform/com/Unknown.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

// Test interfaces with their own ids. IGamma adds no methods and serves as an interface that
// Widget does not implement.
struct IAlpha : IUnknown {
    virtual int Alpha() = 0;
};
struct IBeta : IUnknown {
    virtual int Beta() = 0;
};
struct IGamma : IUnknown { };

// Ids registered beside their interfaces, inside this unnamed namespace.
KESTRA_DEFINE_IID(IAlpha, "8a3e2b10-0000-4000-8000-000000000001");
KESTRA_DEFINE_IID(IBeta, "8a3e2b10-0000-4000-8000-000000000002");
KESTRA_DEFINE_IID(IGamma, "8a3e2b10-0000-4000-8000-000000000003");

} // namespace

// An interface of a named namespace, derived from another registered one.
namespace unknown_test {
// IDelta derives from IAlpha but has its own id, so an object answering IAlpha does not thereby
// answer IDelta.
struct IDelta : IAlpha { };
KESTRA_DEFINE_IID(IDelta, "8a3e2b10-0000-4000-8000-000000000004");
} // namespace unknown_test

namespace {

// Counts destructor runs of Widget and Outer. Each test resets it to 0 before checking how many
// objects died.
int g_destroyed = 0;

// Implements IAlpha and IBeta.
class Widget : public CUnknown, public IAlpha, public IBeta {
public:
    // Given an outer unknown, the widget is aggregated and its IUnknown methods delegate to that
    // outer object.
    explicit Widget(IUnknown* outer = nullptr)
        : CUnknown(L"Widget", outer)
    { }
    ~Widget() override { ++g_destroyed; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // Each interface is returned through a static_cast, so the pointer is adjusted to that
        // base's subobject. Any other id goes to CUnknown.
        if (riid == IID_IAlpha)
            return GetInterface(static_cast<IAlpha*>(this), ppv);
        if (riid == IID_IBeta)
            return GetInterface(static_cast<IBeta*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Alpha() override { return 1; }
    int Beta() override { return 2; }
    // Reads the reference count directly, so tests can follow each AddRef and Release.
    LONG Count() const { return m_cRef; }
};

// Implements IGamma itself and hands out the IBeta of an aggregated Widget.
class Outer : public CUnknown, public IGamma {
public:
    Outer()
        : CUnknown(L"Outer", nullptr)
    {
        // The inner widget gets Outer's owner, so its delegating methods count on Outer. Only its
        // non-delegating IUnknown is kept, and that reference keeps it alive until Outer is
        // destroyed.
        auto* inner = new Widget(GetOwner());
        inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(m_inner.GetAddressOf()));
    }
    ~Outer() override { ++g_destroyed; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IGamma)
            return GetInterface(static_cast<IGamma*>(this), ppv);
        // Only IBeta is forwarded to the inner object, so the inner IAlpha stays hidden behind the
        // owner.
        if (riid == IID_IBeta)
            return m_inner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    LONG Count() const { return m_cRef; }

private:
    ComPtr<IUnknown> m_inner; // the inner object's own (non-delegating) IUnknown
};

template <class I> ComPtr<I> Query(IUnknown* from, HRESULT* result = nullptr)
{
    ComPtr<I> out;
    const HRESULT hr = from->QueryInterface(IID_PPV_ARGS(out.GetAddressOf()));
    if (result)
        *result = hr;
    return out;
}

TEST(Unknown, TypedQueriesFindEachInterfaceOwnId)
{
    // A derived interface has its own id, not its base's, wherever it is declared.
    EXPECT_EQ(IidOf<unknown_test::IDelta>(), unknown_test::IID_IDelta);
    // IID_PPV_ARGS must resolve IDelta to its own id, not to its base's.
    EXPECT_NE(IidOf<unknown_test::IDelta>(), IID_IAlpha);
    EXPECT_EQ(IidOf<IAlpha>(), IID_IAlpha);
    EXPECT_EQ(IidOf<IUnknown>(), IID_IUnknown);

    // IID_PPV_ARGS takes a raw T** as well as a ComPtr's slot.
    ComPtr<IAlpha> alpha(MakeCom<Widget>());
    IBeta* raw = nullptr;
    ASSERT_EQ(alpha->QueryInterface(IID_PPV_ARGS(&raw)), S_OK);
    EXPECT_EQ(raw->Beta(), 2);
    raw->Release();
    ComPtr<unknown_test::IDelta> delta;
    // The widget does not answer IDelta, and the out slot is left null.
    EXPECT_EQ(alpha->QueryInterface(IID_PPV_ARGS(delta.GetAddressOf())), E_NOINTERFACE);
    EXPECT_EQ(delta.Get(), nullptr);
}

TEST(Unknown, QueryInterfaceKeepsIdentitySymmetryAndTransitivity)
{
    g_destroyed = 0;
    {
        ComPtr<IAlpha> alpha(MakeCom<Widget>());
        ComPtr<IBeta> beta = Query<IBeta>(alpha);
        ASSERT_NE(beta.Get(), nullptr);
        EXPECT_EQ(beta->Beta(), 2);
        // Identity: IUnknown from any interface is one pointer.
        EXPECT_EQ(Query<IUnknown>(alpha).Get(), Query<IUnknown>(beta).Get());
        // Reflexive, symmetric, transitive.
        EXPECT_EQ(Query<IAlpha>(alpha).Get(), alpha.Get());
        EXPECT_EQ(Query<IAlpha>(beta).Get(), alpha.Get());
        EXPECT_EQ(Query<IBeta>(Query<IUnknown>(alpha)).Get(), beta.Get());

        HRESULT hr = S_OK;
        ComPtr<IGamma> missing = Query<IGamma>(alpha, &hr);
        EXPECT_EQ(hr, E_NOINTERFACE);
        EXPECT_EQ(missing.Get(), nullptr);
        // A null out pointer is refused with E_POINTER.
        EXPECT_EQ(alpha->QueryInterface(IID_IBeta, nullptr), E_POINTER);
    }
    // Leaving the scope releases the last reference, so the widget is destroyed exactly once.
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Unknown, CountsEveryInterfaceOnTheObject)
{
    g_destroyed = 0;
    auto* widget = new Widget;
    IAlpha* alpha = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_IAlpha, reinterpret_cast<void**>(&alpha)), S_OK);
    // The widget starts with no references: the first query brings the count to 1, and a second
    // one through another interface brings it to 2.
    EXPECT_EQ(widget->Count(), 1);
    IBeta* beta = nullptr;
    ASSERT_EQ(alpha->QueryInterface(IID_IBeta, reinterpret_cast<void**>(&beta)), S_OK);
    EXPECT_EQ(widget->Count(), 2);
    // Release returns the new count. The object dies only when the last reference goes, whichever
    // interface holds it.
    EXPECT_EQ(alpha->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(beta->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Unknown, AggregatedObjectLooksLikePartOfItsOwner)
{
    g_destroyed = 0;
    {
        ComPtr<IGamma> gamma(MakeCom<Outer>());
        auto* outer = static_cast<Outer*>(gamma.Get());
        const LONG before = outer->Count();
        ComPtr<IBeta> beta = Query<IBeta>(gamma);
        ASSERT_NE(beta.Get(), nullptr);
        EXPECT_EQ(beta->Beta(), 2);
        // The inner interface counts on the owner and answers for the owner.
        EXPECT_EQ(outer->Count(), before + 1);
        EXPECT_EQ(Query<IGamma>(beta).Get(), gamma.Get());
        EXPECT_EQ(Query<IUnknown>(beta).Get(), Query<IUnknown>(gamma).Get());
        // The inner object's own IAlpha is not exposed by the owner.
        HRESULT hr = S_OK;
        EXPECT_EQ(Query<IAlpha>(beta, &hr).Get(), nullptr);
        EXPECT_EQ(hr, E_NOINTERFACE);
    }
    EXPECT_EQ(g_destroyed, 2); // the owner and the object it aggregated
}

TEST(ComPtr, OwnsExactlyOneReferencePerHolder)
{
    g_destroyed = 0;
    auto* widget = new Widget;
    {
        ComPtr<IAlpha> a(widget);
        EXPECT_EQ(widget->Count(), 1);
        // Copying adds one reference, while moving transfers it and empties the source.
        ComPtr<IAlpha> b = a;
        EXPECT_EQ(widget->Count(), 2);
        ComPtr<IAlpha> c = std::move(b);
        EXPECT_EQ(b.Get(), nullptr);
        EXPECT_EQ(widget->Count(), 2);
        c = a; // assigning the same object keeps the count
        EXPECT_EQ(widget->Count(), 2);
        c = nullptr;
        EXPECT_EQ(widget->Count(), 1);

        ComPtr<IBeta> beta;
        // As performs a QueryInterface into another ComPtr: success adds one reference, and
        // failure leaves the target null.
        ASSERT_EQ(a.As(&beta), S_OK);
        EXPECT_EQ(widget->Count(), 2);
        ComPtr<IGamma> gamma;
        EXPECT_EQ(a.As(&gamma), E_NOINTERFACE);
        EXPECT_EQ(gamma.Get(), nullptr);

        IAlpha* raw = nullptr;
        // CopyTo hands out a new reference. Attach and Detach move it in and out without counting,
        // so only the explicit Release brings the count from 3 back to 2.
        ASSERT_EQ(a.CopyTo(&raw), S_OK);
        EXPECT_EQ(widget->Count(), 3);
        ComPtr<IAlpha> adopted;
        adopted.Attach(raw); // takes over that reference
        EXPECT_EQ(widget->Count(), 3);
        IAlpha* released = adopted.Detach();
        EXPECT_EQ(widget->Count(), 3);
        released->Release();
        EXPECT_EQ(widget->Count(), 2);

        // Out-parameter slots release what they held.
        ComPtr<IBeta> slot = beta;
        EXPECT_EQ(widget->Count(), 3);
        // ReleaseAndGetAddressOf drops slot's reference before the query adds one, so the count
        // stays at 3 instead of reaching 4.
        ASSERT_EQ(a->QueryInterface(IID_PPV_ARGS(slot.ReleaseAndGetAddressOf())), S_OK);
        EXPECT_EQ(widget->Count(), 3);
    }
    // a, beta and slot are released at the end of the scope, destroying the widget once.
    EXPECT_EQ(g_destroyed, 1);
}

TEST(TaskMemory, HolderFreesAndStringsAreCopied)
{
    // CoTaskMemStrDup copies into task memory and returns null for null input. TaskMemPtr frees
    // what it holds.
    TaskMemPtr<wchar_t> text(CoTaskMemStrDup(L"Dravik"));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), L"Dravik");
    EXPECT_EQ(CoTaskMemStrDup(nullptr), nullptr);
    wchar_t** slot = text.put(); // frees the old string
    *slot = CoTaskMemStrDup(L"Kestra");
    EXPECT_STREQ(text.get(), L"Kestra");
    // release hands ownership out, leaving the holder empty and the string to be freed by hand.
    // Freeing null is accepted.
    wchar_t* kept = text.release();
    EXPECT_FALSE(text);
    CoTaskMemFree(kept);
    CoTaskMemFree(nullptr);
}

TEST(Variant, StringsAreCopiedAndClearedWithTheVariant)
{
    VARIANT name;
    VariantInit(&name);
    EXPECT_EQ(name.vt, VT_EMPTY);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(L"Line In");
    VARIANT copy;
    VariantInit(&copy);
    // VariantCopy duplicates the string into its own buffer. Clearing the original therefore
    // leaves the copy intact, and editing the copy touches only the copy.
    ASSERT_EQ(VariantCopy(&copy, &name), S_OK);
    ASSERT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, name.bstrVal);
    EXPECT_STREQ(copy.bstrVal, L"Line In");
    // VariantClear frees the string and resets the type to VT_EMPTY.
    EXPECT_EQ(VariantClear(&name), S_OK);
    EXPECT_EQ(name.vt, VT_EMPTY);
    copy.bstrVal[0] = L'l';
    EXPECT_STREQ(copy.bstrVal, L"line In");
    VariantClear(&copy);
}

// Each code is checked against its platform bit pattern. HRESULT_FROM_WIN32 maps 0 to 0 and, for
// example, 112 (0x70) to 0x80070070, with facility 7 and the failure bit set.
TEST(HResult, CodesKeepThePlatformValues)
{
    struct Case {
        HRESULT code;
        std::uint32_t bits;
    } cases[] = {
        { E_FAIL, 0x80004005 },
        { E_POINTER, 0x80004003 },
        { E_NOINTERFACE, 0x80004002 },
        { E_UNEXPECTED, 0x8000FFFF },
        { E_INVALIDARG, 0x80070057 },
        { E_OUTOFMEMORY, 0x8007000E },
        { VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A },
        { VFW_E_NOT_CONNECTED, 0x80040209 },
        { VFW_E_INVALIDMEDIATYPE, 0x80040200 },
        { VFW_E_BUFFER_OVERFLOW, 0x8004020D },
        { VFW_S_NO_MORE_ITEMS, 0x00040103 },
        { HRESULT_FROM_WIN32(112), 0x80070070 },
        { HRESULT_FROM_WIN32(0), 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.bits);
    // S_FALSE counts as success, so RETURN_IF_FAILED lets it through. The lambda returns the first
    // failing argument, or S_OK when neither fails.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    auto firstFailure = [](HRESULT a, HRESULT b) -> HRESULT {
        RETURN_IF_FAILED(a);
        RETURN_IF_FAILED(b);
        return S_OK;
    };
    EXPECT_EQ(firstFailure(S_FALSE, E_POINTER), E_POINTER);
    EXPECT_EQ(firstFailure(E_FAIL, E_POINTER), E_FAIL);
    EXPECT_EQ(firstFailure(S_FALSE, S_OK), S_OK);
}

} // namespace
