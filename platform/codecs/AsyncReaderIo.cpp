#include "platform/codecs/AsyncReaderIo.h"

#include "platform/com/Trace.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>

namespace kestra::codecs {

namespace {

// FFmpeg's own default buffer size for file protocols.
constexpr int kBufferSize = 32768;

} // namespace

HRESULT AsyncReaderIo::Create(IAsyncReader* reader, std::unique_ptr<AsyncReaderIo>* io)
{
    if (!reader || !io)
        return E_POINTER;
    io->reset();
    LONGLONG total = 0, available = 0;
    RETURN_IF_FAILED(reader->Length(&total, &available));
    std::unique_ptr<AsyncReaderIo> created(new (std::nothrow) AsyncReaderIo(reader, std::max<LONGLONG>(0, total)));
    if (!created)
        return E_OUTOFMEMORY;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return E_OUTOFMEMORY;
    created->context_ = avio_alloc_context(buffer, kBufferSize, 0, created.get(), &read, nullptr, &seek);
    if (!created->context_) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    *io = std::move(created);
    return S_OK;
}

AsyncReaderIo::AsyncReaderIo(IAsyncReader* reader, LONGLONG length)
    : reader_(reader)
    , length_(length)
{ }

AsyncReaderIo::~AsyncReaderIo()
{
    if (context_) {
        // The context's buffer may have been replaced by avio; free the current one.
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
}

int AsyncReaderIo::read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AsyncReaderIo*>(opaque);
    const LONGLONG left = self->length_ - self->position_;
    if (left <= 0 || size <= 0)
        return AVERROR_EOF;
    const LONG count = static_cast<LONG>(std::min<LONGLONG>(left, size));
    const HRESULT hr = self->reader_->SyncRead(self->position_, count, buffer);
    if (hr != S_OK) {
        // S_FALSE: fewer bytes than the file had when it was opened (it was
        // cut short since); the reader does not say how many, so none count.
        self->lastError_ = FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
        KESTRA_TRACE("codecs", "read of %d bytes at %lld: 0x%08x", static_cast<int>(count),
            static_cast<long long>(self->position_), static_cast<unsigned>(hr));
        return AVERROR(EIO);
    }
    self->position_ += count;
    return count;
}

int64_t AsyncReaderIo::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AsyncReaderIo*>(opaque);
    LONGLONG target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return self->length_;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = self->position_ + offset;
        break;
    case SEEK_END:
        target = self->length_ + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    // Beyond the end is allowed, as with a file; reads there find the end.
    self->position_ = target;
    return target;
}

} // namespace kestra::codecs
