// Decoding for automatic graph building, registered once per process before
// graphs are built (the application at start-up, tests and tools before they
// render files): the FFmpeg decoder filter (CLSID_FFmpegDecoder) as a class
// and in the filter registry, taking MEDIATYPE_Stream of any subtype from the
// file source, so that RenderFile, Render and intelligent connect put it
// behind the source of every file FFmpeg reads. It refuses Ogg files, which
// the recorder's own Ogg splitter reads.
#pragma once

namespace kestra::codecs {

// Registers the above; later calls do nothing. Any thread.
void RegisterDecoderServices();

} // namespace kestra::codecs
