/*
 * Reduces decoded PCM to one integer point per span of bytes and writes them, with a header known
 * only at the end, into a data file, and wraps that in a one-pin renderer filter. Samples flow
 * from the pin's Receive into ProcessData, which averages one frame per span, formats it as a text
 * line in m_pending and spills the lines to an unnamed scratch file every 64 KiB. EndOfStream
 * calls WriteHeader, which flushes, writes the header into the data file and copies the scratch
 * file behind it. The expected order is SetFileName, SetFormat at connection, Open at Pause,
 * ProcessData calls, then WriteHeader or Close. A failed write sets the error flag and closes both
 * files, which keeps Pause from reopening them.
 */
#include "graph/WaveformDump.h"

#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/WaveFormat.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/filters/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pending point text is written to the scratch file once it reaches this size, and WriteHeader
// copies the scratch file in buffers of the same size.
constexpr size_t kWriteChunk = 64 * 1024;
// StoppedByFullDisk compares the last write error with this value.
constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(112); // ERROR_DISK_FULL
constexpr HRESULT kNameTooLong = HRESULT_FROM_WIN32(206); // ERROR_FILENAME_EXCED_RANGE
constexpr HRESULT kInvalidName = HRESULT_FROM_WIN32(123); // ERROR_INVALID_NAME

// 0, or the errno of the failed or short write.
int WriteAll(int fd, const char* data, size_t size)
{
    // Loops because write may take only part of the buffer; an interrupted write is retried, and a
    // write of zero bytes is reported as ENOSPC so the loop cannot spin.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Opens the data file for writing, emptied; only a regular file (or a new
// one) is written, never through a link or into a device.
int OpenDataFile(const std::string& name, int* error)
{
    // O_NOFOLLOW refuses a final symbolic link. O_NONBLOCK keeps the open of a FIFO from waiting
    // for a reader, and the fstat below then rejects anything that is not a regular file. O_TRUNC
    // empties an existing file.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An unnamed file in the data file's folder, gone when closed.
int OpenScratchFile(const std::string& dataFile, int* error)
{
    // The scratch file goes in the data file's folder, so both are on the same filesystem; a bare
    // name has an empty parent and uses ".".
    const std::filesystem::path parent = std::filesystem::path(dataFile).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    // O_TMPFILE gives a file with no name. Where that fails, mkostemp creates a named one and the
    // unlink below removes the name at once, so the file lives only through the descriptor.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = folder + "/.waveform-points-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

// Resolution by rate: 8000 Hz gives 40 points a second, 22050 Hz 60, 44100 Hz 100, and 48000 Hz or
// more 300.
int PointsPerSecond(int sampleRate)
{
    if (sampleRate <= 11999)
        return 40;
    if (sampleRate <= 31999)
        return 60;
    if (sampleRate < 48000)
        return 100;
    return 300;
}

} // namespace

// ---- CDKWaveformDump

CDKWaveformDump::~CDKWaveformDump()
{
    std::lock_guard lock(m_fileLock);
    // A run that never reached WriteHeader leaves the data file empty, because it was truncated at
    // open and the scratch points are dropped with their descriptor.
    closeLocked();
}

// The length check comes before the lock and before any state changes, so a name that is too long
// keeps the old name and an open run untouched.
HRESULT CDKWaveformDump::SetFileName(const std::wstring& name)
{
    const std::string narrow = NarrowPath(name);
    if (narrow.size() >= PATH_MAX)
        return kNameTooLong;
    std::lock_guard lock(m_fileLock);
    // Ends any open run. The name is stored and the error cleared before the trial open, so the
    // new name stays even when the trial open fails. The trial open creates or empties the file,
    // and it is closed at once.
    closeLocked();
    m_fileName = name;
    m_writeError = false;
    m_lastError = S_OK;
    int error = 0;
    const int fd = OpenDataFile(narrow, &error);
    if (fd < 0)
        return HResultFromErrno(error);
    ::close(fd);
    return S_OK;
}

std::wstring CDKWaveformDump::FileName() const
{
    std::lock_guard lock(m_fileLock);
    return m_fileName;
}

HRESULT CDKWaveformDump::Open()
{
    std::lock_guard lock(m_fileLock);
    return openLocked();
}

// Does nothing when the data file is already open, and returns the stored failure while the error
// flag is set. A new open truncates the data file again before the scratch file is made, and the
// data file is closed if the scratch file cannot be made.
HRESULT CDKWaveformDump::openLocked()
{
    if (m_fd >= 0)
        return S_OK;
    if (m_fileName.empty())
        return kInvalidName;
    if (m_writeError)
        return m_lastError;
    const std::string narrow = NarrowPath(m_fileName);
    int error = 0;
    m_fd = OpenDataFile(narrow, &error);
    if (m_fd < 0)
        return HResultFromErrno(error);
    m_scratch = OpenScratchFile(narrow, &error);
    if (m_scratch < 0) {
        closeLocked();
        return HResultFromErrno(error);
    }
    m_pending.clear();
    return S_OK;
}

void CDKWaveformDump::Close()
{
    std::lock_guard lock(m_fileLock);
    closeLocked();
}

// Can be called repeatedly; point text still in m_pending is dropped, not written.
void CDKWaveformDump::closeLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_scratch >= 0)
        ::close(m_scratch);
    m_fd = -1;
    m_scratch = -1;
    m_pending.clear();
}

bool CDKWaveformDump::WriteError() const
{
    std::lock_guard lock(m_fileLock);
    return m_writeError;
}

void CDKWaveformDump::ClearWriteError()
{
    std::lock_guard lock(m_fileLock);
    m_writeError = false;
    m_lastError = S_OK;
}

HRESULT CDKWaveformDump::LastWriteError() const
{
    std::lock_guard lock(m_fileLock);
    return m_lastError;
}

void CDKWaveformDump::SetFormat(int channels, int sampleRate, int bytesPerSample)
{
    std::lock_guard lock(m_fileLock);
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_bytesPerSample = bytesPerSample;
    // At 44100 Hz stereo this is 44100 / (100 × 2) = 220, already a multiple of the 4-byte frame.
    // At 11025 Hz 8-bit mono it is 11025 / 40 = 275. With no channels the step is 0 and
    // ProcessData does nothing.
    m_step = channels > 0 ? sampleRate / (PointsPerSecond(sampleRate) * channels) : 0;
    // Whole frames only: the next point's frame starts on a frame boundary
    // (16-bit mono at 44100 Hz skips 440 bytes, not 441).
    const int frameBytes = channels * bytesPerSample;
    if (frameBytes > 0)
        m_step -= m_step % frameBytes;
    // Starts a new stream: the byte count, the pending skip and any partial frame all begin at
    // zero, and m_frame holds exactly one frame.
    m_totalBytes = 0;
    m_skip = 0;
    m_frame.assign(static_cast<size_t>(std::max(0, channels * bytesPerSample)), 0);
    m_frameFill = 0;
}

// Records the errno as an HRESULT, sets the flag and closes both files. ProcessData then drops
// further data because m_fd is negative.
HRESULT CDKWaveformDump::failLocked(int error)
{
    m_lastError = HResultFromErrno(error);
    m_writeError = true;
    closeLocked();
    return m_lastError;
}

void CDKWaveformDump::addPointLocked(int point)
{
    // The peaks start at 0, so the header's maximum is never below 0 and its minimum never above
    // 0.
    m_maxPoint = std::max(m_maxPoint, point);
    m_minPoint = std::min(m_minPoint, point);
    char line[16];
    // Formatting stops two bytes short of the end to leave room for "\r\n"; an int needs at most
    // 11 characters.
    char* end = std::to_chars(line, line + sizeof line - 2, point).ptr;
    *end++ = '\r';
    *end++ = '\n';
    m_pending.append(line, static_cast<size_t>(end - line));
}

HRESULT CDKWaveformDump::flushLocked()
{
    if (m_pending.empty())
        return S_OK;
    // On success the pending text is cleared; on failure it stays and failLocked closes the files.
    if (const int error = WriteAll(m_scratch, m_pending.data(), m_pending.size()))
        return failLocked(error);
    m_pending.clear();
    return S_OK;
}

HRESULT CDKWaveformDump::ProcessData(const BYTE* data, size_t length)
{
    std::lock_guard lock(m_fileLock);
    // Without an open data file or a format, the data is accepted and dropped.
    if (m_fd < 0 || m_channels <= 0)
        return S_OK;
    // Every byte counts toward the duration, including skipped bytes and bytes of partial frames.
    m_totalBytes += length;
    const size_t frameBytes = static_cast<size_t>(m_channels) * static_cast<size_t>(m_bytesPerSample);
    size_t pos = 0;
    while (pos < length) {
        // A skip may be longer than the buffer; the rest carries over to the next call through
        // m_skip.
        if (m_skip > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_skip, length - pos));
            m_skip -= n;
            pos += n;
            continue;
        }
        // Fills the frame; when the buffer ends mid-frame the loop stops and the next call
        // completes the frame.
        const size_t n = std::min(frameBytes - m_frameFill, length - pos);
        std::memcpy(m_frame.data() + m_frameFill, data + pos, n);
        m_frameFill += n;
        pos += n;
        if (m_frameFill < frameBytes)
            break;
        int sum = 0;
        for (int c = 0; c < m_channels; ++c) {
            // 8-bit samples are unsigned and centred by subtracting 128. 16-bit samples are copied
            // out because the frame bytes need not be aligned.
            if (m_bytesPerSample == 1) {
                sum += m_frame[static_cast<size_t>(c)] - 128;
            } else {
                int16_t v;
                std::memcpy(&v, m_frame.data() + 2 * c, 2);
                sum += v;
            }
        }
        // Stereo 16-bit samples 1000 and -3000 give (1000 - 3000) / 2 = -1000; 8-bit bytes 200 and
        // 100 give (72 - 28) / 2 = 22. The integer division truncates toward zero.
        const int point = m_bytesPerSample == 1 ? std::clamp(sum / m_channels, -128, 127)
                                               : std::clamp(sum / m_channels, -32768, 32767);
        addPointLocked(point);
        m_frameFill = 0;
        // After each point, the next m_step bytes are passed over before the next frame starts.
        m_skip = static_cast<uint64_t>(m_step);
    }
    // The scratch file is written only in batches of at least kWriteChunk bytes; smaller
    // remainders wait for WriteHeader.
    return m_pending.size() >= kWriteChunk ? flushLocked() : S_OK;
}

HRESULT CDKWaveformDump::WriteHeader()
{
    std::lock_guard lock(m_fileLock);
    // With no open file, a failed dump returns its stored error and a dump that was never opened
    // or already completed returns S_FALSE.
    if (m_fd < 0)
        return m_writeError ? m_lastError : S_FALSE;
    const double bytesPerSecond = static_cast<double>(m_channels) * m_sampleRate * m_bytesPerSample;
    // 1,764,000 bytes at 44100 Hz stereo 16-bit (176,400 bytes a second) give a duration of
    // 10.000000.
    const double duration = bytesPerSecond > 0 ? static_cast<double>(m_totalBytes) / bytesPerSecond : 0.0;
    m_totalBytes = 0;
    char header[256];
    const int n = std::snprintf(header, sizeof header, "%d\t%d\t%d\t%f\t%d\t%d\r\n", m_channels, m_sampleRate,
        m_bytesPerSample, duration, m_maxPoint, m_minPoint);
    // Flushing first makes the scratch file hold every point before it is copied behind the
    // header.
    RETURN_IF_FAILED(flushLocked());
    // The length is capped at the buffer because snprintf returns the untruncated length.
    if (const int error = WriteAll(m_fd, header, static_cast<size_t>(std::min<int>(n, sizeof header - 1))))
        return failLocked(error);
    if (::lseek(m_scratch, 0, SEEK_SET) != 0)
        return failLocked(errno);
    std::string chunk(kWriteChunk, '\0');
    for (;;) {
        const ssize_t got = ::read(m_scratch, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failLocked(errno);
        if (got == 0)
            break;
        if (const int error = WriteAll(m_fd, chunk.data(), static_cast<size_t>(got)))
            return failLocked(error);
    }
    // Closing ends the run, so a repeated WriteHeader returns S_FALSE; the peaks are not reset.
    closeLocked();
    return S_OK;
}

// ---- CDKWaveformDumpInputPin

CDKWaveformDumpInputPin::CDKWaveformDumpInputPin(
    CDKWaveformDumpFilter* filter, CCritSec* lock, CCritSec* receiveLock, HRESULT* phr)
    : CRenderedInputPin(L"Dravik Waveform Dump Input", filter, lock, phr, L"Input")
    , m_filter(filter)
    , m_receiveLock(receiveLock)
{
}

HRESULT CDKWaveformDumpInputPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_receiveLock);
    // A PCM WAVEFORMATEX has 16 bytes of fields, which the checks below read.
    if (*type->Type() != MEDIATYPE_Audio || *type->FormatType() != FORMAT_WaveFormatEx
        || type->FormatLength() < 16)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->Format());
    if (wave->wFormatTag != WAVE_FORMAT_PCM || (wave->wBitsPerSample != 8 && wave->wBitsPerSample != 16)
        || wave->nChannels == 0 || wave->nSamplesPerSec == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CDKWaveformDumpInputPin::SetMediaType(const CMediaType* type)
{
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->Format());
    // The type has passed CheckMediaType, so 8 bits gives 1 byte per sample and 16 bits gives 2.
    m_filter->m_dump.SetFormat(wave->nChannels, static_cast<int>(wave->nSamplesPerSec), wave->wBitsPerSample / 8);
    return CRenderedInputPin::SetMediaType(type);
}

HRESULT CDKWaveformDumpInputPin::ReceiveCanBlock()
{
    // Receive writes to disk and may block the upstream thread.
    return S_OK;
}

HRESULT CDKWaveformDumpInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    // The base class checks state and flushing; anything but S_OK is returned without processing
    // the sample.
    HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    {
        CAutoLock lock(m_receiveLock);
        BYTE* data = nullptr;
        hr = sample->GetPointer(&data);
        if (SUCCEEDED(hr))
            hr = m_filter->m_dump.ProcessData(data, static_cast<size_t>(std::max<LONG>(0, sample->GetActualDataLength())));
    }
    return ApplyStreamingPolicy(hr);
}

HRESULT CDKWaveformDumpInputPin::EndOfStream()
{
    HRESULT hr;
    {
        CAutoLock lock(m_receiveLock);
        // The receive lock keeps the header and the copy from interleaving with a Receive still in
        // progress.
        hr = m_filter->m_dump.WriteHeader();
    }
    // A waveform that could not be written completely does not complete:
    // the graph has had EC_ERRORABORT instead.
    if (FAILED(hr))
        return ApplyStreamingPolicy(hr);
    return CRenderedInputPin::EndOfStream();
}

// ---- CDKWaveformDumpFilter

CDKWaveformDumpFilter::CDKWaveformDumpFilter(HRESULT* phr)
    : CBaseFilter(L"Dravik Waveform Dump", nullptr, &m_filterLock, CLSID_DKWaveformDump, phr)
    , m_pin(std::make_unique<CDKWaveformDumpInputPin>(this, &m_filterLock, &m_receiveLock, phr))
{
}

HRESULT CDKWaveformDumpFilter::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IFileSinkFilter)
        return GetInterface(static_cast<IFileSinkFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

int CDKWaveformDumpFilter::GetPinCount()
{
    return 1;
}

CBasePin* CDKWaveformDumpFilter::GetPin(int n)
{
    return n == 0 ? m_pin.get() : nullptr;
}

HRESULT CDKWaveformDumpFilter::Stop()
{
    CAutoLock lock(&m_filterLock);
    // Closing before the base Stop ends a run that has no header yet, which leaves the data file
    // empty.
    m_dump.Close();
    return CBaseFilter::Stop();
}

HRESULT CDKWaveformDumpFilter::Pause()
{
    CAutoLock lock(&m_filterLock);
    // While a failure is recorded the file is not reopened, because reopening would truncate the
    // file. Open does nothing when the file is already open, so a pause from running keeps the
    // file.
    if (!m_dump.WriteError())
        RETURN_IF_FAILED(m_dump.Open());
    return CBaseFilter::Pause();
}

HRESULT CDKWaveformDumpFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_filterLock);
    // From stopped, the pause on the way opens the file. A paused dump has
    // its file open already, or completed: the stream may have ended
    // before the graph ran, and the finished file must not be emptied.
    if (m_State == State_Stopped)
        m_dump.ClearWriteError();
    return CBaseFilter::Run(tStart);
}

HRESULT CDKWaveformDumpFilter::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&m_filterLock);
    return m_dump.SetFileName(fileName);
}

HRESULT CDKWaveformDumpFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    const std::wstring name = m_dump.FileName();
    *fileName = name.empty() ? nullptr : CoTaskMemStrDup(name.c_str());
    if (!name.empty() && !*fileName)
        return E_OUTOFMEMORY;
    // The media type is returned zeroed; no type is kept.
    if (type)
        *type = AM_MEDIA_TYPE {};
    return S_OK;
}

bool CDKWaveformDumpFilter::StoppedByFullDisk() const
{
    // The comparison holds only while the stored failure is kept, so it is cleared by SetFileName,
    // ClearWriteError and Run from stopped.
    return m_dump.LastWriteError() == kDiskFull;
}
