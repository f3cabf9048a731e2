// The sound server's part of the engine, registered once per process before
// graphs are built (the application at start-up, tests and kestra-cli before
// they use them):
//   - the default audio renderer (CLSID_DSoundRender) as a class and in the
//     filter registry, for rendering PCM and float audio;
//   - the audio input device category: one device per server source, in the
//     server's order, monitors included, with "Description" = the source's
//     description and "FriendlyName" = its name, binding to its capture source.
// With no server answering, the category is empty.
#pragma once

namespace kestra::audio {

// Registers the above; later calls do nothing. Any thread.
void RegisterAudioServices();

} // namespace kestra::audio
