// COggPageQueue: the finished Ogg pages of one multiplexer input, first in
// first out, with a pool of spare nodes so that steady-state writing
// allocates nothing. Every operation takes the queue's own lock briefly, so
// any thread may call any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ogg/ogg.h>
#include <optional>
#include <vector>

// One page: header and body bytes in buffers of a fixed capacity, and its page time.
struct OggPageNode {
    int64_t pageTime = 0; // 100 ns units
    std::unique_ptr<unsigned char[]> header;
    size_t headerLength = 0;
    size_t headerCapacity = 0;
    std::unique_ptr<unsigned char[]> body;
    size_t bodyLength = 0;
    size_t bodyCapacity = 0;
};

class COggPageQueue {
public:
    static constexpr size_t kInitialHeaderCapacity = 128;
    static constexpr size_t kInitialBodyCapacity = 5120;

    // Copies the page in at the tail.
    void Append(const ogg_page& page, int64_t pageTime);
    // Removes the head page; null when the queue is empty. `nowEmpty` tells
    // whether this took the last page.
    std::unique_ptr<OggPageNode> TakeHead(bool& nowEmpty);
    // Returns a node taken with TakeHead once its bytes are written.
    void GiveBack(std::unique_ptr<OggPageNode> node);
    std::optional<int64_t> HeadTime() const;
    size_t Count() const;
    // Drops every queued page (the spare pool is kept).
    void Clear();

    size_t HeaderCapacity() const;
    size_t BodyCapacity() const;
    size_t SpareCount() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::unique_ptr<OggPageNode>> m_pages; // with m_lock
    std::vector<std::unique_ptr<OggPageNode>> m_spare; // with m_lock
    size_t m_headerCapacity = kInitialHeaderCapacity; // with m_lock
    size_t m_bodyCapacity = kInitialBodyCapacity; // with m_lock
};
