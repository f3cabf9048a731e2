// One Ogg logical stream being written: libogg's stream state, the packet
// counter, and the cutting of pages with the granule position that opens
// each page. Used by one multiplexer input on its streaming thread.
#pragma once

#include <cstdint>
#include <ogg/ogg.h>

class OggLogicalStream {
public:
    OggLogicalStream() = default;
    OggLogicalStream(const OggLogicalStream&) = delete;
    OggLogicalStream& operator=(const OggLogicalStream&) = delete;
    ~OggLogicalStream() { Clear(); }

    // Starts a fresh logical stream with this serial; packet counter 0.
    void Init(int serial);
    // Discards the stream state and everything it holds.
    void Clear();

    // Adds one packet (never marked beginning of stream: libogg flags the
    // first page itself). Returns false when libogg could not take it.
    bool PacketIn(const unsigned char* data, long length, int64_t granule, bool endOfStream);

    // Cuts the pages that are ready (all buffered packets when `flush`) and
    // calls onPage(page, openingGranule) for each, where openingGranule is
    // the granule value libogg recorded for the first segment of the page.
    template <class OnPage> void TakePages(bool flush, OnPage&& onPage)
    {
        for (;;) {
            const int64_t opening = m_state.lacing_fill > 0 ? m_state.granule_vals[0] : 0;
            ogg_page page;
            if ((flush ? ogg_stream_flush(&m_state, &page) : ogg_stream_pageout(&m_state, &page)) == 0)
                return;
            onPage(page, opening);
        }
    }

private:
    bool m_initialised = false;
    ogg_stream_state m_state {};
    int64_t m_packetCount = 0;
};
