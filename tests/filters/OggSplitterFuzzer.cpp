// Feeds arbitrary bytes to the Ogg splitter's parsing as a file: the layout
// read on connection (streams from the start, duration from the end) and the
// pages of the whole file through the packetizer a stream's pin runs. Besides
// memory errors and undefined behaviour it checks the contract: no header
// packet comes out as a packet, and the duration is never negative.
#include "filters/OggFileLayout.h"
#include "filters/VorbisPacketizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto read = [&](int64_t offset, long length, unsigned char* buffer) {
        if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > size)
            return false;
        std::memcpy(buffer, data + offset, static_cast<size_t>(length));
        return true;
    };
    OggFileLayout layout;
    if (ReadOggFileLayout(static_cast<int64_t>(size), read, layout) && layout.duration < 0)
        std::abort();
    for (const auto& stream : layout.streams)
        stream->MediaType();

    // Every page through one packetizer, in small reads as the reader thread does.
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    VorbisPacketizer packetizer;
    VorbisTimedPacket packet;
    size_t at = 0;
    ogg_page page;
    for (;;) {
        const int result = ogg_sync_pageout(&sync, &page);
        if (result < 0)
            continue;
        if (result == 0) {
            if (at == size)
                break;
            const size_t chunk = std::min<size_t>(4096, size - at);
            char* buffer = ogg_sync_buffer(&sync, static_cast<long>(chunk));
            std::memcpy(buffer, data + at, chunk);
            ogg_sync_wrote(&sync, static_cast<long>(chunk));
            at += chunk;
            continue;
        }
        packetizer.PageIn(page);
        packetizer.TakeHeadersChanged();
        while (packetizer.NextPacket(packet))
            if (!packet.bytes.empty() && (packet.bytes[0] & 1) != 0)
                std::abort();
    }
    ogg_sync_clear(&sync);
    return 0;
}
