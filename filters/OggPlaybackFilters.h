// Makes the Ogg splitter and the Vorbis decoder known to the class registry
// and the filter registry, so that rendering an Ogg file (RenderFile,
// intelligent connect behind AddSourceFilter) builds file source → Ogg
// splitter → Vorbis decoder → renderer. Safe to call more than once, from
// any thread.
#pragma once

void RegisterOggPlaybackFilters();
