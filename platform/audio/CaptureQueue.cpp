/*
 * A bounded byte ring with frame-aligned drops and gap tracking. Positions are stream offsets
 * (readOffset_ plus the bytes held), so they stay valid as the ring index wraps. Producers append
 * under the mutex and wake the reader. The reader waits, stops at the next gap past its offset,
 * and reports a discontinuity once it has reached one.
 */
#include "platform/audio/CaptureQueue.h"

#include <algorithm>
#include <cstring>

namespace kestra::audio {

// The capacity is rounded down to whole frames. For example, 1000 bytes with 6-byte frames gives a
// 996-byte ring. A capacity under one frame gives an empty ring.
CaptureQueue::CaptureQueue(size_t capacity, size_t frameSize)
    : ring_(capacity - capacity % frameSize)
    , frameSize_(frameSize)
{ }

size_t CaptureQueue::append(const uint8_t* data, size_t bytes, uint8_t fill)
{
    size_t room = ring_.size() - size_;
    size_t count = std::min(bytes, room);
    // A trailing partial frame is dropped with whatever did not fit.
    count -= count % frameSize_;
    size_t tail = (head_ + size_) % ring_.size();
    for (size_t done = 0; done < count;) {
        // At most two chunks: one up to the ring's end, then the rest wrapped to index 0.
        const size_t chunk = std::min(count - done, ring_.size() - tail);
        if (data)
            std::memcpy(&ring_[tail], data + done, chunk);
        else
            std::memset(&ring_[tail], fill, chunk);
        done += chunk;
        tail = (tail + chunk) % ring_.size();
    }
    size_ += count;
    return count;
}

void CaptureQueue::markGap()
{
    // The gap sits right after the kept audio. Drops with nothing appended between them record a
    // single gap.
    const uint64_t offset = readOffset_ + size_;
    if (gaps_.empty() || gaps_.back() != offset)
        gaps_.push_back(offset);
}

void CaptureQueue::push(const void* data, size_t bytes)
{
    std::lock_guard lock(mutex_);
    // An empty ring is ignored; append's modulo by ring_.size() would otherwise divide by zero.
    if (ring_.empty())
        return;
    if (append(static_cast<const uint8_t*>(data), bytes, 0) < bytes)
        markGap();
    readable_.notify_one();
}

void CaptureQueue::pushSilence(size_t bytes, uint8_t fill)
{
    std::lock_guard lock(mutex_);
    if (ring_.empty())
        return;
    if (append(nullptr, bytes, fill) < bytes)
        markGap();
    readable_.notify_one();
}

size_t CaptureQueue::read(void* out, size_t bytes, bool& discontinuity)
{
    std::unique_lock lock(mutex_);
    // Bytes that can be read now without crossing a gap.
    auto readable = [&] {
        size_t limit = size_;
        // Gaps are pushed at non-decreasing offsets, so the first one past readOffset_ bounds the
        // read.
        for (uint64_t gap : gaps_)
            if (gap > readOffset_) {
                limit = std::min<uint64_t>(limit, gap - readOffset_);
                break;
            }
        return limit;
    };
    readable_.wait(lock, [&] {
        if (closed_ || finished_)
            return true;
        const size_t now = readable();
        // A full ring cannot grow to a sample larger than itself.
        return now >= bytes || (now > 0 && now < size_) || size_ == ring_.size();
    });
    if (closed_ || (finished_ && size_ == 0))
        return 0;
    // A gap at or before readOffset_ means these bytes follow lost audio. Such gaps are consumed
    // here.
    discontinuity = !gaps_.empty() && gaps_.front() <= readOffset_;
    while (!gaps_.empty() && gaps_.front() <= readOffset_)
        gaps_.pop_front();
    const size_t count = std::min(bytes, readable());
    auto* target = static_cast<uint8_t*>(out);
    for (size_t done = 0; done < count;) {
        const size_t chunk = std::min(count - done, ring_.size() - head_);
        std::memcpy(target + done, &ring_[head_], chunk);
        done += chunk;
        head_ = (head_ + chunk) % ring_.size();
    }
    size_ -= count;
    readOffset_ += count;
    return count;
}

void CaptureQueue::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    readable_.notify_all();
}

void CaptureQueue::finish()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    readable_.notify_all();
}

void CaptureQueue::reopen()
{
    std::lock_guard lock(mutex_);
    closed_ = false;
    finished_ = false;
}

void CaptureQueue::clear()
{
    std::lock_guard lock(mutex_);
    head_ = 0;
    size_ = 0;
    readOffset_ = 0;
    gaps_.clear();
}

size_t CaptureQueue::size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

} // namespace kestra::audio
