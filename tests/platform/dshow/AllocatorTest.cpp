// Allocators and media samples: properties, commit and decommit, blocking
// GetBuffer, and the properties a sample carries.
#include "platform/dshow/Allocator.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/MediaType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Creates a CMemAllocator and sets its properties, failing the test through EXPECT when either
// step fails. The granted properties are discarded.
ComPtr<IMemAllocator> MakeAllocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0)
{
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator(MakeCom<CMemAllocator>(L"test", nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    ALLOCATOR_PROPERTIES request { count, size, align, prefix };
    ALLOCATOR_PROPERTIES actual {};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    return allocator;
}

// Takes one buffer with no times. With AM_GBF_NOWAIT in flags, a busy allocator returns at once
// instead of blocking.
ComPtr<IMediaSample> Take(IMemAllocator* allocator, DWORD flags = 0, HRESULT* result = nullptr)
{
    ComPtr<IMediaSample> sample;
    const HRESULT hr = allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, flags);
    if (result)
        *result = hr;
    return sample;
}

TEST(Allocator, GrantsAlignedBuffersWithTheirPrefix)
{
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator(MakeCom<CMemAllocator>(L"test", nullptr, &hr));
    // Asks for three buffers of at least 1000 bytes, aligned to 64, each with an 8-byte prefix.
    ALLOCATOR_PROPERTIES request { 3, 1000, 64, 8 };
    ALLOCATOR_PROPERTIES actual {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, 3);
    EXPECT_GE(actual.cbBuffer, 1000);
    // Size plus prefix must be a multiple of 64. For example, 1000 + 8 = 1008 would not pass,
    // while a cbBuffer of 1016 gives 1024.
    EXPECT_EQ((actual.cbBuffer + actual.cbPrefix) % 64, 0);
    ALLOCATOR_PROPERTIES reported {};
    ASSERT_EQ(allocator->GetProperties(&reported), S_OK);
    EXPECT_EQ(reported.cbBuffer, actual.cbBuffer);

    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<ComPtr<IMediaSample>> samples;
    for (int i = 0; i < 3; ++i) {
        samples.push_back(Take(allocator));
        ASSERT_NE(samples.back().Get(), nullptr);
        BYTE* data = nullptr;
        ASSERT_EQ(samples.back()->GetPointer(&data), S_OK);
        // It is the data pointer, not the prefix before it, that must be aligned.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
        EXPECT_EQ(samples.back()->GetSize(), actual.cbBuffer);
        // The whole buffer and the prefix in front of it are ours to write.
        std::memset(data - 8, 0xA5, actual.cbBuffer + 8);
    }
}

TEST(Allocator, RefusesBadRequestsAndChangesWhileInUse)
{
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator(MakeCom<CMemAllocator>(L"test", nullptr, &hr));
    ALLOCATOR_PROPERTIES actual {};
    ALLOCATOR_PROPERTIES badAlign { 1, 100, 3, 0 };
    // An alignment of 3 is refused with VFW_E_BADALIGN, and a null request with E_POINTER.
    EXPECT_EQ(allocator->SetProperties(&badAlign, &actual), VFW_E_BADALIGN);
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
    // Before any properties are set, Commit and GetBuffer both fail.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ALLOCATOR_PROPERTIES request { 2, 100, 1, 0 };
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Properties cannot change while the allocator is committed, nor after Decommit while a sample
    // is still out. Once that sample is released, they can.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    sample = Take(allocator);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    sample = nullptr;
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

TEST(Allocator, GetBufferWaitsForAReleasedSample)
{
    ComPtr<IMemAllocator> allocator = MakeAllocator(2, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> first = Take(allocator);
    ComPtr<IMediaSample> second = Take(allocator);
    HRESULT hr = S_OK;
    // Both buffers are out, so a non-waiting request fails at once with VFW_E_TIMEOUT and no
    // sample.
    EXPECT_EQ(Take(allocator, AM_GBF_NOWAIT, &hr).Get(), nullptr);
    EXPECT_EQ(hr, VFW_E_TIMEOUT);

    std::atomic<bool> got { false };
    // The waiter blocks in GetBuffer. The 30 ms sleep gives it time to reach the wait, and got
    // still being false then shows it has not been served.
    std::thread waiter([&] {
        ComPtr<IMediaSample> third = Take(allocator);
        got = third.Get() != nullptr;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    // Releasing the last reference returns the buffer to the pool and wakes the waiter.
    first = nullptr;
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(Allocator, DecommitReleasesEveryBlockedGetBuffer)
{
    ComPtr<IMemAllocator> allocator = MakeAllocator(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> only = Take(allocator);
    std::atomic<int> refused { 0 };
    std::vector<std::thread> waiters;
    // With the single buffer held, all three threads block in GetBuffer. Decommit must wake each
    // one with VFW_E_NOT_COMMITTED, or the joins below would hang.
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            HRESULT hr = S_OK;
            if (!Take(allocator, 0, &hr) && hr == VFW_E_NOT_COMMITTED)
                ++refused;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(refused.load(), 3);

    // The outstanding sample goes back normally; commit again serves it.
    only = nullptr;
    // A decommitted allocator can be committed again once its sample is back.
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_NE(Take(allocator).Get(), nullptr);
}

TEST(Allocator, OutstandingSampleKeepsItsAllocatorAlive)
{
    ComPtr<IMediaSample> sample;
    {
        ComPtr<IMemAllocator> allocator = MakeAllocator(1, 32);
        ASSERT_EQ(allocator->Commit(), S_OK);
        // The sample outlives the last ComPtr to its allocator and stays writable after Decommit.
        sample = Take(allocator);
        ASSERT_EQ(allocator->Decommit(), S_OK);
    }
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    std::memset(data, 1, 32);
    sample = nullptr; // the last reference: the allocator goes with it
}

TEST(MediaSample, CarriesTimesFlagsLengthAndTypeUntilReturned)
{
    ComPtr<IMemAllocator> allocator = MakeAllocator(1, 100);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> sample = Take(allocator);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // A fresh sample has no time. Setting only a start gives VFW_S_NO_STOP_TIME, which is a
    // success code.
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 1000;
    REFERENCE_TIME t1 = 2000;
    ASSERT_EQ(sample->SetTime(&t0, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 1000);
    ASSERT_EQ(sample->SetTime(&t0, &t1), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 2000);

    LONGLONG m0 = 5;
    LONGLONG m1 = 9;
    // The out values 5 and 9 are then reused as the media times to set.
    EXPECT_EQ(sample->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    ASSERT_EQ(sample->SetMediaTime(&m0, &m1), S_OK);
    LONGLONG r0 = 0;
    LONGLONG r1 = 0;
    EXPECT_EQ(sample->GetMediaTime(&r0, &r1), S_OK);
    EXPECT_EQ(r0, 5);
    EXPECT_EQ(r1, 9);

    // Each flag starts clear, reading S_FALSE, and reads S_OK once set.
    for (auto [set, get] : { std::pair { &IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint },
             std::pair { &IMediaSample::SetPreroll, &IMediaSample::IsPreroll },
             std::pair { &IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity } }) {
        EXPECT_EQ((sample.Get()->*get)(), S_FALSE);
        ASSERT_EQ((sample.Get()->*set)(TRUE), S_OK);
        EXPECT_EQ((sample.Get()->*get)(), S_OK);
    }

    // The length must lie between 0 and the buffer size of 100.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), E_INVALIDARG);
    ASSERT_EQ(sample->SetActualDataLength(40), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 40);

    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    CMediaType audio(&MEDIATYPE_Audio);
    const BYTE format[4] = { 1, 2, 3, 4 };
    audio.SetFormat(format, sizeof format);
    ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_TRUE(CMediaType(*type) == audio);
    // GetMediaType returns a copy with its own format block, which the caller frees with
    // DeleteMediaType.
    EXPECT_NE(type->pbFormat, audio.pbFormat);
    DeleteMediaType(type);

    ComPtr<IMediaSample2> sample2;
    ASSERT_EQ(sample.As(&sample2), S_OK);
    AM_SAMPLE2_PROPERTIES props {};
    ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
    // The flags set so far: sync point, preroll, discontinuity, a media type, and both start and
    // stop times.
    const DWORD expectedFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY
        | AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    EXPECT_EQ(props.dwSampleFlags, expectedFlags);
    EXPECT_EQ(props.lActual, 40);
    EXPECT_EQ(props.tStart, 1000);
    EXPECT_EQ(props.tStop, 2000);
    EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
    // Only the stream id is changed, to check that SetProperties stores it.
    props.dwStreamId = AM_STREAM_CONTROL;
    ASSERT_EQ(sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props)), S_OK);
    ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.dwStreamId, AM_STREAM_CONTROL);

    // Back in the pool, the sample forgets everything.
    sample2 = nullptr;
    sample = nullptr;
    // The allocator holds one buffer, so this is the same sample back. Its per-sample state is
    // reset, and its actual length is the full 100 again.
    sample = Take(allocator);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(sample->GetMediaTime(&r0, &r1), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(sample->GetActualDataLength(), 100);
    ASSERT_EQ(sample.As(&sample2), S_OK);
    ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
}

} // namespace
