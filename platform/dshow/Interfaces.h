// The interfaces of the filter graph engine, with their platform ids, and the
// plain records they exchange.
//
// A filter graph is a set of filters (IBaseFilter) whose pins (IPin) are
// connected output to input with an agreed media type (AM_MEDIA_TYPE). Data
// travels as media samples (IMediaSample) drawn from an allocator
// (IMemAllocator) that the two pins agreed on, and is pushed by the output pin
// into the input pin's IMemInputPin::Receive on a streaming thread. The filter
// graph manager (IGraphBuilder, IMediaControl, IMediaEventEx, IMediaSeeking,
// IBasicAudio) owns the filters, connects them and drives their states.
//
// Interfaces carry no virtual destructor: objects are destroyed by their own
// reference counting, never through an interface pointer.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/MessageTarget.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

class CAMEvent;

// Times in 100 ns units.
using REFERENCE_TIME = LONGLONG;
// Times in seconds (IMediaPosition).
using REFTIME = double;
inline constexpr LONGLONG UNITS = 10000000;
inline constexpr LONGLONG MILLISECONDS = 10000;

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IMemAllocator;
struct IMediaSample;
struct IReferenceClock;
struct IEnumMediaTypes;
struct IEnumPins;
struct IEnumFilters;
struct IEnumMoniker;
struct IMoniker;

// ---------------------------------------------------------------------------
// Records

// A media type. The format block (pbFormat, cbFormat bytes) is task memory
// owned by the record; FreeMediaType releases it (MediaType.h).
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// pFilter is counted: the receiver releases it.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// pGraph is counted when not null: the receiver releases it.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// Sample properties (IMediaSample2, CBaseInputPin::SampleProps).
inline constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x01;
inline constexpr DWORD AM_SAMPLE_PREROLL = 0x02;
inline constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x04;
inline constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x08;
inline constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
inline constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
inline constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
inline constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
inline constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;
inline constexpr DWORD AM_STREAM_MEDIA = 0;
inline constexpr DWORD AM_STREAM_CONTROL = 1;

struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};

// IMemAllocator::GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;

struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
};

// ---------------------------------------------------------------------------
// Event codes (IMediaEventSink::Notify, IMediaEvent::GetEvent)
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_SNDDEV_IN_ERROR = 0x200;
inline constexpr LONG EC_SNDDEV_OUT_ERROR = 0x201;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_CLOCK_UNSET = 0x51;

// ---------------------------------------------------------------------------
// Seeking (IMediaSeeking)
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
inline constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
inline constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
inline constexpr DWORD AM_SEEKING_Source = 0x100;

inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
inline constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
inline constexpr DWORD AM_SEEKING_Segment = 0x10;
inline constexpr DWORD AM_SEEKING_NoFlush = 0x20;

inline constexpr GUID TIME_FORMAT_NONE {};
inline constexpr GUID TIME_FORMAT_FRAME = MakeGuid("7b785570-8c82-11cf-bc0c-00aa00ac74f6");
inline constexpr GUID TIME_FORMAT_BYTE = MakeGuid("7b785571-8c82-11cf-bc0c-00aa00ac74f6");
inline constexpr GUID TIME_FORMAT_SAMPLE = MakeGuid("7b785572-8c82-11cf-bc0c-00aa00ac74f6");
inline constexpr GUID TIME_FORMAT_FIELD = MakeGuid("7b785573-8c82-11cf-bc0c-00aa00ac74f6");
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("7b785574-8c82-11cf-bc0c-00aa00ac74f6");

// IFileSinkFilter2 modes.
inline constexpr DWORD AM_FILE_OVERWRITE = 0x1;

// IAMFilterMiscFlags.
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

// IStream::Seek origins.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// IMediaControl / IMediaEvent value types.
using OAFilterState = LONG;
using OAHWND = HWND;
using OAEVENT = LONG_PTR;

// IRunningObjectTable::Register flags.
inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

// ---------------------------------------------------------------------------
// Object-model basics used by the engine

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};
KESTRA_DEFINE_IID(IPersist, "0000010c-0000-0000-C000-000000000046");

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};
KESTRA_DEFINE_IID(ISequentialStream, "0c733a30-2a1c-11ce-ade5-00aa0044773d");

// A seekable byte stream. The File Writer's input pin offers it so that a
// writer filter can rewrite a header in place.
struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
};
KESTRA_DEFINE_IID(IStream, "0000000c-0000-0000-C000-000000000046");

// Bind context: carries nothing here, accepted where the platform passes one.
struct IBindCtx : IUnknown { };
KESTRA_DEFINE_IID(IBindCtx, "0000000e-0000-0000-C000-000000000046");

struct IErrorLog : IUnknown { };
KESTRA_DEFINE_IID(IErrorLog, "3127CA40-446E-11CE-8135-00AA004BB851");

// Named values of a device or registered filter ("FriendlyName", "CLSID", ...).
struct IPropertyBag : IUnknown {
    // Fills *pVar (VariantInit first) with the named value; E_FAIL when absent.
    virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
    virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};
KESTRA_DEFINE_IID(IPropertyBag, "55272A00-42CB-11CE-8135-00AA004BB851");

// A name for an object: a device of a category, or an item of the running
// object table.
struct IMoniker : IUnknown {
    virtual HRESULT BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) = 0;
    // IID_IPropertyBag gives the device's property bag.
    virtual HRESULT BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
    // The display name, in task memory.
    virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
    virtual HRESULT IsEqual(IMoniker* pmkOtherMoniker) = 0;
};
KESTRA_DEFINE_IID(IMoniker, "0000000f-0000-0000-C000-000000000046");

struct IEnumMoniker : IUnknown {
    virtual HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** ppenum) = 0;
};
KESTRA_DEFINE_IID(IEnumMoniker, "00000102-0000-0000-C000-000000000046");

struct IRunningObjectTable : IUnknown {
    virtual HRESULT Register(
        DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister)
        = 0;
    virtual HRESULT Revoke(DWORD dwRegister) = 0;
    virtual HRESULT IsRunning(IMoniker* pmkObjectName) = 0;
    virtual HRESULT GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) = 0;
    virtual HRESULT EnumRunning(IEnumMoniker** ppenumMoniker) = 0;
};
KESTRA_DEFINE_IID(IRunningObjectTable, "00000010-0000-0000-C000-000000000046");

// ---------------------------------------------------------------------------
// Filters and pins

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
    // Signals hEvent once at baseTime + streamTime.
    virtual HRESULT AdviseTime(
        REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, CAMEvent* hEvent, DWORD_PTR* pdwAdviseCookie)
        = 0;
    // Signals hSemaphore at startTime and every periodTime after it.
    virtual HRESULT AdvisePeriodic(
        REFERENCE_TIME startTime, REFERENCE_TIME periodTime, CAMEvent* hSemaphore, DWORD_PTR* pdwAdviseCookie)
        = 0;
    virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};
KESTRA_DEFINE_IID(IReferenceClock, "56a86897-0ad4-11ce-b03a-0020af0ba770");

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    // VFW_S_STATE_INTERMEDIATE while a transition is still under way.
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};
KESTRA_DEFINE_IID(IMediaFilter, "56a86899-0ad4-11ce-b03a-0020af0ba770");

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
    virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    // The graph calls this when it adds (pGraph set) or removes (null) the filter.
    // The filter does not count the graph, which owns it.
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};
KESTRA_DEFINE_IID(IBaseFilter, "56a86895-0ad4-11ce-b03a-0020af0ba770");

struct IPin : IUnknown {
    // Output pin: connect to pReceivePin, with pmt (may be partial or null) as a
    // constraint on the type.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    // Input pin: accept a connection from pConnector with the full type pmt.
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pPin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    virtual HRESULT QueryId(LPWSTR* Id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};
KESTRA_DEFINE_IID(IPin, "56a86891-0ad4-11ce-b03a-0020af0ba770");

struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPins) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};
KESTRA_DEFINE_IID(IEnumPins, "56a86892-0ad4-11ce-b03a-0020af0ba770");

// Next hands out media types allocated with CreateMediaType; free each with DeleteMediaType.
struct IEnumMediaTypes : IUnknown {
    virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};
KESTRA_DEFINE_IID(IEnumMediaTypes, "89c31040-846b-11ce-97d3-00aa0055595a");

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cFilters) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};
KESTRA_DEFINE_IID(IEnumFilters, "56a86893-0ad4-11ce-b03a-0020af0ba770");

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
    virtual LONG GetSize() = 0;
    // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME with a start only.
    virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    // Null start clears the times.
    virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // S_FALSE and null when the type did not change; else a CreateMediaType copy.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};
KESTRA_DEFINE_IID(IMediaSample, "56a8689a-0ad4-11ce-b03a-0020af0ba770");

inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;

struct IMediaSample2 : IMediaSample {
    virtual HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
    virtual HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;
};
KESTRA_DEFINE_IID(IMediaSample2, "36b73884-c2c8-11cf-8b46-00805f6cef60");

struct IMemAllocator : IUnknown {
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(
        IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags)
        = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};
KESTRA_DEFINE_IID(IMemAllocator, "56a8689c-0ad4-11ce-b03a-0020af0ba770");

struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};
KESTRA_DEFINE_IID(IMemInputPin, "56a8689d-0ad4-11ce-b03a-0020af0ba770");

struct IQualityControl : IUnknown {
    virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};
KESTRA_DEFINE_IID(IQualityControl, "56a868a5-0ad4-11ce-b03a-0020af0ba770");

struct IAMFilterMiscFlags : IUnknown {
    virtual ULONG GetMiscFlags() = 0;
};
KESTRA_DEFINE_IID(IAMFilterMiscFlags, "2dd74950-a890-11d1-abe8-00a0c905f375");

// Stream selection on a filter with alternative streams (languages,
// subtitles) or chapters. Info hands out a task-memory copy of the media type
// (DeleteMediaType) and a task-memory name (CoTaskMemFree).
using LCID = DWORD;
inline constexpr DWORD AMSTREAMSELECTINFO_ENABLED = 0x01;
inline constexpr DWORD AMSTREAMSELECTINFO_EXCLUSIVE = 0x02;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLE = 0x01;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLEALL = 0x02;

struct IAMStreamSelect : IUnknown {
    virtual HRESULT Count(DWORD* pcStreams) = 0;
    virtual HRESULT Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
        WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk)
        = 0;
    virtual HRESULT Enable(LONG lIndex, DWORD dwFlags) = 0;
};
KESTRA_DEFINE_IID(IAMStreamSelect, "c1960960-17f5-11d1-abe1-00a0c905f375");

// ---------------------------------------------------------------------------
// The filter graph

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Reconnect(IPin* ppin) = 0;
    virtual HRESULT Disconnect(IPin* ppin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};
KESTRA_DEFINE_IID(IFilterGraph, "56a8689f-0ad4-11ce-b03a-0020af0ba770");

struct IGraphBuilder : IFilterGraph {
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    virtual HRESULT Render(IPin* ppinOut) = 0;
    virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT AddSourceFilter(
        LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter)
        = 0;
    virtual HRESULT SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};
KESTRA_DEFINE_IID(IGraphBuilder, "56a868a9-0ad4-11ce-b03a-0020af0ba770");

struct IFilterGraph2 : IGraphBuilder {
    virtual HRESULT AddSourceFilterForMoniker(
        IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter)
        = 0;
    // Reconnects ppin and its peer with pmt (null: renegotiate).
    virtual HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) = 0;
};
KESTRA_DEFINE_IID(IFilterGraph2, "36b73882-c2c8-11cf-8b46-00805f6cef60");

// Filters report to the graph through this interface (EC_COMPLETE,
// EC_ERRORABORT, ...). Callable from any thread, including streaming threads.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};
KESTRA_DEFINE_IID(IMediaEventSink, "56a868a2-0ad4-11ce-b03a-0020af0ba770");

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    virtual HRESULT RenderFile(LPCWSTR strFilename) = 0;
    virtual HRESULT StopWhenReady() = 0;
};
KESTRA_DEFINE_IID(IMediaControl, "56a868b1-0ad4-11ce-b03a-0020af0ba770");

struct IMediaEvent : IUnknown {
    virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
    // E_ABORT when no event arrives within msTimeout.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};
KESTRA_DEFINE_IID(IMediaEvent, "56a868b6-0ad4-11ce-b03a-0020af0ba770");

struct IMediaEventEx : IMediaEvent {
    // Posts lMsg (wParam 0, lParam lInstanceData) to hwnd once per queued event.
    virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;
    virtual HRESULT SetNotifyFlags(LONG lNoNotifyFlags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;
};
KESTRA_DEFINE_IID(IMediaEventEx, "56a868c0-0ad4-11ce-b03a-0020af0ba770");

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
    virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
    virtual HRESULT ConvertTimeFormat(
        LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat)
        = 0;
    virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags)
        = 0;
    virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    virtual HRESULT SetRate(double dRate) = 0;
    virtual HRESULT GetRate(double* pdRate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;
};
KESTRA_DEFINE_IID(IMediaSeeking, "36b73880-c2c8-11cf-8b46-00805f6cef60");

// Positions in seconds, for callers that think in seconds.
struct IMediaPosition : IUnknown {
    virtual HRESULT get_Duration(REFTIME* plength) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
    virtual HRESULT get_StopTime(REFTIME* pllTime) = 0;
    virtual HRESULT put_StopTime(REFTIME llTime) = 0;
    virtual HRESULT get_PrerollTime(REFTIME* pllTime) = 0;
    virtual HRESULT put_PrerollTime(REFTIME llTime) = 0;
    virtual HRESULT put_Rate(double dRate) = 0;
    virtual HRESULT get_Rate(double* pdRate) = 0;
    virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
    virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;
};
KESTRA_DEFINE_IID(IMediaPosition, "56a868b2-0ad4-11ce-b03a-0020af0ba770");

// Volume in hundredths of a decibel, -10000 (silence) to 0 (full); balance
// -10000 (left) to 10000 (right).
struct IBasicAudio : IUnknown {
    virtual HRESULT put_Volume(LONG lVolume) = 0;
    virtual HRESULT get_Volume(LONG* plVolume) = 0;
    virtual HRESULT put_Balance(LONG lBalance) = 0;
    virtual HRESULT get_Balance(LONG* plBalance) = 0;
};
KESTRA_DEFINE_IID(IBasicAudio, "56a868b3-0ad4-11ce-b03a-0020af0ba770");

// ---------------------------------------------------------------------------
// Files, readers, capture configuration, devices

struct IFileSinkFilter : IUnknown {
    virtual HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    // *ppszFileName in task memory; pmt (optional) receives the type.
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
KESTRA_DEFINE_IID(IFileSinkFilter, "a2104830-7c70-11cf-8bce-00aa00a3f1a6");

struct IFileSinkFilter2 : IFileSinkFilter {
    virtual HRESULT SetMode(DWORD dwFlags) = 0;
    virtual HRESULT GetMode(DWORD* pdwFlags) = 0;
};
KESTRA_DEFINE_IID(IFileSinkFilter2, "00855B90-CE1B-11d0-BD4F-00A0C911CE86");

struct IFileSourceFilter : IUnknown {
    virtual HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
KESTRA_DEFINE_IID(IFileSourceFilter, "56a868a6-0ad4-11ce-b03a-0020af0ba770");

// Pull-mode reading of a file by a parser downstream of the file source.
struct IAsyncReader : IUnknown {
    virtual HRESULT RequestAllocator(
        IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual)
        = 0;
    // Queues a read into pSample for the byte range its times carry (in bytes × UNITS).
    virtual HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
    virtual HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* pSample) = 0;
    // S_FALSE when fewer than lLength bytes were available.
    virtual HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
    virtual HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};
KESTRA_DEFINE_IID(IAsyncReader, "56a868aa-0ad4-11ce-b03a-0020af0ba770");

struct IAMStreamConfig : IUnknown {
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;
    // *ppmt from CreateMediaType; the caller frees it with DeleteMediaType.
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
    virtual HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
    virtual HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;
};
KESTRA_DEFINE_IID(IAMStreamConfig, "C6E13340-30AC-11d0-A18C-00A0C9118956");

struct IAMBufferNegotiation : IUnknown {
    virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) = 0;
};
KESTRA_DEFINE_IID(IAMBufferNegotiation, "56ED71A0-AF5F-11D0-B3F0-00AA003761C5");

// AM_STREAM_INFO.dwFlags
inline constexpr DWORD AM_STREAM_INFO_START_DEFINED = 0x1;
inline constexpr DWORD AM_STREAM_INFO_STOP_DEFINED = 0x2;
inline constexpr DWORD AM_STREAM_INFO_DISCARDING = 0x4;
inline constexpr DWORD AM_STREAM_INFO_STOP_SEND_EXTRA = 0x10;

struct AM_STREAM_INFO {
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStartCookie;
    DWORD dwStopCookie;
    DWORD dwFlags;
};

// Starting and stopping one pin's stream at given stream times (the
// implementing pin documents which requests it takes).
struct IAMStreamControl : IUnknown {
    virtual HRESULT StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) = 0;
    virtual HRESULT StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) = 0;
    virtual HRESULT GetInfo(AM_STREAM_INFO* pInfo) = 0;
};
KESTRA_DEFINE_IID(IAMStreamControl, "36b73881-c2c8-11cf-8b46-00805f6cef60");

struct ICreateDevEnum : IUnknown {
    // S_FALSE and a null enumerator when the category has no devices.
    virtual HRESULT CreateClassEnumerator(
        REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags)
        = 0;
};
KESTRA_DEFINE_IID(ICreateDevEnum, "29840822-5b84-11d0-bd3b-00a0c911ce86");
