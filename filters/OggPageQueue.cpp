/*
 * Keeps copied Ogg pages in a deque under one mutex and reuses node buffers through a spare pool.
 * Append copies a page into a node sized to the queue's current header and body capacities,
 * growing those capacities in steps when a page is larger. TakeHead gives the oldest node to the
 * caller, who returns it with GiveBack once its bytes are written, and Clear moves the queued
 * nodes into the pool. Capacities never shrink, and a node smaller than them is never pooled, so
 * any pooled node can hold any page up to the current capacities.
 */
#include "filters/OggPageQueue.h"

#include <cstring>

namespace {

// Capacity that holds `length`: the next step above it.
size_t GrownCapacity(size_t length, size_t step)
{
    // Rounds down to a multiple of step and adds one step, so the result is always above length:
    // with step 1024, a body of 3000 bytes gives 3072, and one of exactly 3072 gives 4096.
    return length / step * step + step;
}

} // namespace

void COggPageQueue::Append(const ogg_page& page, int64_t pageTime)
{
    const auto headerLength = static_cast<size_t>(page.header_len);
    const auto bodyLength = static_cast<size_t>(page.body_len);
    std::lock_guard lock(m_lock);
    bool grew = false;
    // A 300-byte header raises the header capacity from 128 to 384.
    if (headerLength > m_headerCapacity) {
        m_headerCapacity = GrownCapacity(headerLength, 128);
        grew = true;
    }
    if (bodyLength > m_bodyCapacity) {
        m_bodyCapacity = GrownCapacity(bodyLength, 1024);
        grew = true;
    }
    // Spares made at the old capacities are dropped, so that each pooled node keeps at least the
    // current capacities.
    if (grew)
        m_spare.clear();

    std::unique_ptr<OggPageNode> node;
    if (!m_spare.empty()) {
        node = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        node = std::make_unique<OggPageNode>();
        node->header = std::make_unique_for_overwrite<unsigned char[]>(m_headerCapacity);
        node->headerCapacity = m_headerCapacity;
        node->body = std::make_unique_for_overwrite<unsigned char[]>(m_bodyCapacity);
        node->bodyCapacity = m_bodyCapacity;
    }
    std::memcpy(node->header.get(), page.header, headerLength);
    node->headerLength = headerLength;
    if (bodyLength > 0)
        std::memcpy(node->body.get(), page.body, bodyLength);
    node->bodyLength = bodyLength;
    node->pageTime = pageTime;
    m_pages.push_back(std::move(node));
}

std::unique_ptr<OggPageNode> COggPageQueue::TakeHead(bool& nowEmpty)
{
    std::lock_guard lock(m_lock);
    // nowEmpty is set on both paths, so it also holds when no page was taken.
    nowEmpty = m_pages.empty();
    if (m_pages.empty())
        return nullptr;
    std::unique_ptr<OggPageNode> node = std::move(m_pages.front());
    m_pages.pop_front();
    nowEmpty = m_pages.empty();
    return node;
}

void COggPageQueue::GiveBack(std::unique_ptr<OggPageNode> node)
{
    std::lock_guard lock(m_lock);
    // A node made before the capacities grew is freed instead of pooled.
    if (node && node->headerCapacity >= m_headerCapacity && node->bodyCapacity >= m_bodyCapacity)
        m_spare.push_back(std::move(node));
}

std::optional<int64_t> COggPageQueue::HeadTime() const
{
    std::lock_guard lock(m_lock);
    if (m_pages.empty())
        return std::nullopt;
    return m_pages.front()->pageTime;
}

size_t COggPageQueue::Count() const
{
    std::lock_guard lock(m_lock);
    return m_pages.size();
}

void COggPageQueue::Clear()
{
    std::lock_guard lock(m_lock);
    for (auto& node : m_pages)
        if (node->headerCapacity >= m_headerCapacity && node->bodyCapacity >= m_bodyCapacity)
            m_spare.push_back(std::move(node));
    m_pages.clear();
}

size_t COggPageQueue::HeaderCapacity() const
{
    std::lock_guard lock(m_lock);
    return m_headerCapacity;
}

size_t COggPageQueue::BodyCapacity() const
{
    std::lock_guard lock(m_lock);
    return m_bodyCapacity;
}

size_t COggPageQueue::SpareCount() const
{
    std::lock_guard lock(m_lock);
    return m_spare.size();
}
