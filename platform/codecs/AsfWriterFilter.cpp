/*
 * A DirectShow renderer that encodes the connected PCM with FfmpegAudioEncoder and muxes the
 * packets into an ASF file through libavformat, writing to its own file descriptor through custom
 * I/O callbacks. Pause from stopped opens the encoder and the file and writes the header; Receive
 * then encodes each sample and writes its packets; finishLocked, reached from end of stream or
 * Stop, drains the encoder, writes the trailer and closes the file. Output holds everything of one
 * open file, so resetting m_output tears it all down.
 */
#include "platform/codecs/AsfWriterFilter.h"

#include "platform/codecs/PcmInput.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Trace.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/filters/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestra::codecs {

namespace {

constexpr HRESULT kNoFileName = HRESULT_FROM_WIN32(123); // ERROR_INVALID_NAME
constexpr int kIoBufferSize = 64 * 1024;

// The FFmpeg encoders of the Windows Media Audio format tags.
const char* encoderOfTag(WORD tag)
{
    // Any other tag gives null, which ConfigureFilterUsingProfile refuses with
    // VFW_E_TYPE_NOT_ACCEPTED.
    switch (tag) {
    case 0x0161:
        return "wmav2";
    case 0x0160:
        return "wmav1";
    default:
        return nullptr;
    }
}

std::string narrow(const std::wstring& text)
{
    return NarrowPath(text);
}

} // namespace

// The open file: its descriptor, libavformat's context over it, and the
// first write error.
struct CWMAsfWriter::Output {
    int fd = -1;
    HRESULT error = S_OK;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVRational encoderTimeBase {};
    bool headerWritten = false;

    // The format context does not own io, so io and its current buffer, which avio may have
    // replaced, are freed here after it; the descriptor is closed only if finishLocked has not
    // closed it already.
    ~Output()
    {
        if (format)
            avformat_free_context(format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }

    // The HRESULT of an FFmpeg result: the file's own error when writing failed.
    HRESULT result(int error) const { return FAILED(this->error) ? this->error : hresultFromAvError(error); }

    // Loops until avio's whole buffer is written: a short write continues where it stopped and an
    // interrupted one is retried. Only the first errno is kept, so a later failure, say while
    // writing the trailer, cannot hide the one that first broke the file, such as ENOSPC from a
    // full disk.
    static int write(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<Output*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd, data + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                if (SUCCEEDED(self->error))
                    self->error = HResultFromErrno(error);
                return AVERROR(error);
            }
            done += static_cast<int>(n);
        }
        return size;
    }

    // AVSEEK_SIZE asks for the file size, answered with fstat; AVSEEK_FORCE is a flag for avio
    // only and is masked off before lseek.
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<Output*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st { };
            return fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        const off_t position = lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : position;
    }
};

// ---------------------------------------------------------------------------
// Input pin

CAsfWriterInputPin::CAsfWriterInputPin(CWMAsfWriter* writer, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"ASF writer input", writer, lock, phr, L"Audio Input 01")
    , m_writer(writer)
{ }

HRESULT CAsfWriterInputPin::CheckMediaType(const CMediaType* type)
{
    return pcmInputFormat(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAsfWriterInputPin::Receive(IMediaSample* sample)
{
    // The base class judges the sample first; only a sample it accepts reaches the writer.
    RETURN_IF_FAILED(CRenderedInputPin::Receive(sample));
    return m_writer->receive(sample);
}

HRESULT CAsfWriterInputPin::EndOfStream()
{
    // The file is finished before the base class handles end of stream, so a failed finish returns
    // early and the stream is not completed.
    RETURN_IF_FAILED(m_writer->endOfStream());
    return CRenderedInputPin::EndOfStream();
}

// ---------------------------------------------------------------------------
// Filter

CWMAsfWriter::CWMAsfWriter(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"WM ASF Writer", outer, &m_filterLock, CLSID_WMAsfWriter)
    , m_pin(std::make_unique<CAsfWriterInputPin>(this, &m_filterLock, phr))
{ }

CWMAsfWriter::~CWMAsfWriter() = default;

HRESULT CWMAsfWriter::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IFileSinkFilter2 || riid == IID_IFileSinkFilter)
        return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
    if (riid == IID_IConfigAsfWriter)
        return GetInterface(static_cast<IConfigAsfWriter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

CBasePin* CWMAsfWriter::GetPin(int n)
{
    return n == 0 ? m_pin.get() : nullptr;
}

// Only the step from stopped sets anything up; from running the base class just pauses. Every
// refusal comes before the encoder opens, each failure after that closes it again, and the Output
// pointer frees whatever part of the file was made.
HRESULT CWMAsfWriter::Pause()
{
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped)
        return CBaseFilter::Pause();
    if (m_fileName.empty())
        return kNoFileName;
    if (!m_plan)
        return NS_E_INVALID_REQUEST; // no profile
    if (!m_pin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const WAVEFORMATEX* input = pcmInputFormat(m_pin->CurrentMediaType());
    if (!input)
        return VFW_E_TYPE_NOT_ACCEPTED;

    std::lock_guard writeLock(m_writeLock);
    // The encoder opens first because its context supplies the output stream's codec parameters
    // and time base.
    RETURN_IF_FAILED(m_encoder.open(*input, m_plan->target));
    auto output = std::make_unique<Output>();
    // Without O_TRUNC nothing is emptied until fstat has shown a regular file.
    output->fd = ::open(NarrowPath(m_fileName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (output->fd < 0) {
        m_encoder.close();
        return HResultFromErrno(errno);
    }
    struct stat st { };
    if (fstat(output->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_encoder.close();
        return E_ACCESSDENIED; // a device or anything else that is not a file
    }
    if (ftruncate(output->fd, 0) != 0) {
        const HRESULT hr = HResultFromErrno(errno);
        m_encoder.close();
        return hr;
    }

    const AVCodecContext& codec = m_encoder.context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    output->io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, output.get(), nullptr, &Output::write,
                              &Output::seek)
                        : nullptr;
    // A failed avio_alloc_context leaves the buffer with no owner, so it is freed here.
    if (!output->io)
        av_free(buffer);
    int error = output->io ? avformat_alloc_output_context2(&output->format, nullptr, "asf", nullptr)
                           : AVERROR(ENOMEM);
    if (error >= 0) {
        output->format->pb = output->io;
        output->format->flags |= AVFMT_FLAG_CUSTOM_IO;
        output->stream = avformat_new_stream(output->format, nullptr);
        error = output->stream ? avcodec_parameters_from_context(output->stream->codecpar, &codec) : AVERROR(ENOMEM);
    }
    if (error >= 0) {
        output->stream->time_base = codec.time_base;
        // The encoder's time base is kept apart because avformat_write_header may give the stream
        // another; writePacketLocked rescales from the one to the other.
        output->encoderTimeBase = codec.time_base;
        av_dict_set(&output->stream->metadata, "language", m_plan->language.c_str(), 0);
        av_dict_set(&output->stream->metadata, "title", m_plan->title.c_str(), 0);
        error = avformat_write_header(output->format, nullptr);
    }
    if (error < 0) {
        // result prefers the descriptor's own errno to the muxer's code when the header write hit
        // a disk error.
        const HRESULT hr = output->result(error);
        m_encoder.close();
        KESTRA_TRACE("asf", "cannot start the file: 0x%08x", static_cast<unsigned>(hr));
        return hr;
    }
    output->headerWritten = true;
    m_output = std::move(output);
    return CBaseFilter::Pause();
}

HRESULT CWMAsfWriter::Stop()
{
    CAutoLock lock(&m_filterLock);
    const HRESULT stopped = CBaseFilter::Stop();
    std::lock_guard writeLock(m_writeLock);
    // Without an end of stream the file is still open here and is finished now; if end of stream
    // already finished it, only the base result is returned.
    if (!m_output)
        return stopped;
    const HRESULT hr = finishLocked();
    if (FAILED(hr)) {
        // A failed finish is posted as EC_ERRORABORT and returned in place of the base result.
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    return stopped;
}

HRESULT CWMAsfWriter::receive(IMediaSample* sample)
{
    std::lock_guard writeLock(m_writeLock);
    // No file is open before the first pause or after the file was finished, so samples then are
    // refused.
    if (!m_output)
        return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (SUCCEEDED(hr)) {
        const auto length = static_cast<size_t>(std::max<LONG>(0, sample->GetActualDataLength()));
        // The encoder calls the lambda for each packet it produces, with m_writeLock still held.
        hr = m_encoder.encode(std::span<const uint8_t>(data, length),
            [this](const AVPacket& packet) { return writePacketLocked(packet); });
    }
    if (FAILED(hr))
        ReportStreamingError(hr);
    return hr;
}

HRESULT CWMAsfWriter::endOfStream()
{
    std::lock_guard writeLock(m_writeLock);
    if (!m_output)
        return S_OK; // finished already, or never started
    const HRESULT hr = finishLocked();
    if (FAILED(hr))
        ReportStreamingError(hr);
    return hr;
}

HRESULT CWMAsfWriter::finishLocked()
{
    HRESULT hr = S_OK;
    if (m_encoder.isOpen())
        hr = m_encoder.finish([this](const AVPacket& packet) { return writePacketLocked(packet); });
    // Draining can succeed after an earlier packet's write failed, so the recorded write error is
    // checked before the trailer.
    if (SUCCEEDED(hr) && FAILED(m_output->error))
        hr = m_output->error; // an earlier write failed: the file is not complete
    if (SUCCEEDED(hr)) {
        const int error = av_write_trailer(m_output->format);
        // Flushing pushes the trailer's buffered bytes through Output::write, whose failures show
        // only in m_output->error, hence that second check.
        if (error >= 0)
            avio_flush(m_output->io);
        if (error < 0 || FAILED(m_output->error))
            hr = m_output->result(error);
    }
    // std::exchange marks the descriptor closed so the Output destructor does not close it again;
    // on failure the destructor closes it.
    if (SUCCEEDED(hr) && ::close(std::exchange(m_output->fd, -1)) != 0)
        hr = HResultFromErrno(errno);
    // Encoder and file go whatever the outcome, so after a failed finish later samples get
    // VFW_E_WRONG_STATE.
    m_encoder.close();
    m_output.reset();
    KESTRA_TRACE("asf", "file finished: 0x%08x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CWMAsfWriter::writePacketLocked(const AVPacket& packet)
{
    // The encoder's packet is const, so a clone carries the output stream index and the timestamps
    // rescaled to the muxer's time base.
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy)
        return E_OUTOFMEMORY;
    copy->stream_index = m_output->stream->index;
    av_packet_rescale_ts(copy, m_output->encoderTimeBase, m_output->stream->time_base);
    const int error = av_write_frame(m_output->format, copy);
    av_packet_free(&copy);
    return error < 0 ? m_output->result(error) : S_OK;
}

HRESULT CWMAsfWriter::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_fileName = fileName;
    return S_OK;
}

HRESULT CWMAsfWriter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *fileName = m_fileName.empty() ? nullptr : CoTaskMemStrDup(m_fileName.c_str());
    // No name gives a null string and S_OK; a failed copy of a name gives E_OUTOFMEMORY.
    if (!m_fileName.empty() && !*fileName)
        return E_OUTOFMEMORY;
    if (type)
        *type = AM_MEDIA_TYPE {};
    return S_OK;
}

HRESULT CWMAsfWriter::SetMode(DWORD flags)
{
    // Any bit but AM_FILE_OVERWRITE is refused; the mode is stored, but Pause empties the file
    // either way.
    if (flags & ~AM_FILE_OVERWRITE)
        return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    m_mode = flags;
    return S_OK;
}

HRESULT CWMAsfWriter::GetMode(DWORD* flags)
{
    if (!flags)
        return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *flags = m_mode;
    return S_OK;
}

HRESULT CWMAsfWriter::ConfigureFilterUsingProfile(IWMProfile* profile)
{
    if (!profile)
        return E_POINTER;
    DWORD count = 0;
    RETURN_IF_FAILED(profile->GetStreamCount(&count));
    if (count != 1)
        return NS_E_INVALID_REQUEST; // the writer takes one audio stream
    ComPtr<IWMStreamConfig> config;
    RETURN_IF_FAILED(profile->GetStream(0, config.GetAddressOf()));
    GUID streamType {};
    RETURN_IF_FAILED(config->GetStreamType(&streamType));
    if (streamType != WMMEDIATYPE_Audio)
        return NS_E_INVALID_REQUEST;

    ComPtr<IWMMediaProps> props;
    RETURN_IF_FAILED(config.As(&props));
    DWORD bytes = 0;
    // The first call only reports the size the media type needs; the second fills a buffer of that
    // size.
    RETURN_IF_FAILED(props->GetMediaType(nullptr, &bytes));
    std::vector<BYTE> block(bytes);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    RETURN_IF_FAILED(props->GetMediaType(type, &bytes));
    // The cbFormat check keeps the WAVEFORMATEX read below within the bytes the profile reported.
    if (type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof(WAVEFORMATEX))
        return VFW_E_INVALIDMEDIATYPE;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    auto plan = std::make_unique<StreamPlan>();
    plan->target.encoder = encoderOfTag(wave->wFormatTag);
    plan->target.sampleRate = static_cast<int>(wave->nSamplesPerSec);
    plan->target.channels = wave->nChannels;
    DWORD bitrate = 0;
    RETURN_IF_FAILED(config->GetBitrate(&bitrate));
    // A bitrate of zero falls back to the wave format's byte rate: 16000 bytes per second gives
    // 128000 bits per second.
    plan->target.bitRate = bitrate ? bitrate : int64_t { wave->nAvgBytesPerSec } * 8;
    EncoderProbe probe;
    // The encoder is tried before anything is stored, so a profile it cannot write leaves the
    // previous one in place.
    if (!plan->target.encoder || !probeEncoder(plan->target, &probe))
        return VFW_E_TYPE_NOT_ACCEPTED; // a format the codecs here cannot write

    ComPtr<IWMStreamConfig3> config3;
    WORD length = 0;
    // Lengths count the terminating null, so 1 means an empty string; building from c_str drops
    // the trailing nulls.
    if (SUCCEEDED(config.As(&config3)) && SUCCEEDED(config3->GetLanguage(nullptr, &length)) && length > 1) {
        std::wstring language(length, L'\0');
        if (SUCCEEDED(config3->GetLanguage(language.data(), &length)))
            plan->language = narrow(language.c_str());
    }
    if (SUCCEEDED(config->GetStreamName(nullptr, &length)) && length > 1) {
        std::wstring name(length, L'\0');
        if (SUCCEEDED(config->GetStreamName(name.data(), &length)))
            plan->title = narrow(name.c_str());
    }

    // The profile is read without the filter lock; the lock covers only the running check and the
    // store.
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_profile = profile;
    m_plan = std::move(plan);
    return S_OK;
}

HRESULT CWMAsfWriter::GetCurrentProfile(IWMProfile** profile)
{
    if (!profile)
        return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *profile = m_profile.Get();
    // With no profile the caller gets null and S_FALSE; otherwise a reference of its own.
    if (!*profile)
        return S_FALSE;
    (*profile)->AddRef();
    return S_OK;
}

HRESULT CreateAsfWriter(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CWMAsfWriter>(outer, riid, object);
}

} // namespace kestra::codecs
