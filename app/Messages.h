// The window messages the document and its graphs post to the main window,
// and the command ids of the toolbar and the menus. All messages are posted
// (PostMessage to the main window's message target) and handled on the GUI
// thread.
#pragma once

#include "graph/WaveformReader.h" // UM_READER_EVENT
#include "platform/com/MessageTarget.h"

// wParam 0: the current file and its waveform are ready.
inline constexpr UINT UM_WAVEFORM_LOADED = WM_USER + 0x258; // 0x658
// From the view: the selection changed.
inline constexpr UINT UM_SELECTION = WM_USER + 0x259; // 0x659
// Graph events of the player's graph (wParam 0, lParam the graph).
inline constexpr UINT UM_PLAYER_EVENT = WM_USER + 0x25F; // 0x65F
// Graph events of the recording graph (wParam 0, lParam the graph).
inline constexpr UINT UM_RECORDER_EVENT = WM_USER + 0x260; // 0x660
// UM_READER_EVENT (0x661): graph events of the waveform reader's graph.
static_assert(UM_READER_EVENT == WM_USER + 0x261);
// wParam 0: reading of a file's waveform has started.
inline constexpr UINT UM_READING_STARTED = WM_USER + 0x262; // 0x662
// wParam 1 when Record resumed a paused recording, else 0.
inline constexpr UINT UM_RECORDING_STARTED = WM_USER + 0x265; // 0x665
inline constexpr UINT UM_RECORDING_STOPPED = WM_USER + 0x266; // 0x666
inline constexpr UINT UM_RECORDING_PAUSED = WM_USER + 0x267; // 0x667
// The frame to itself: apply the tool-tip setting to the bars.
inline constexpr UINT UM_TOOLTIPS = WM_USER + 0x26A; // 0x66A
// wParam: the player's graph (IGraphBuilder*), valid while the player holds it.
inline constexpr UINT UM_PLAYBACK_STARTED = WM_USER + 0x26B; // 0x66B
inline constexpr UINT UM_PLAYBACK_STOPPED = WM_USER + 0x26C; // 0x66C
inline constexpr UINT UM_PLAYBACK_PAUSED = WM_USER + 0x26D; // 0x66D
// Sent to the dialog bars: lay out your controls.
inline constexpr UINT UM_BAR_LAYOUT = WM_USER + 0x26F; // 0x66F

// Commands of the toolbar and the menus.
inline constexpr UINT ID_RECORD = 1001;
inline constexpr UINT ID_PAUSE = 1002;
inline constexpr UINT ID_STOP = 1003;
inline constexpr UINT ID_SETTINGS = 1004;
inline constexpr UINT ID_PLAY = 1005;
inline constexpr UINT ID_HELP_LAUNCH = 1006;
inline constexpr UINT ID_AUDIO_FORMATS = 1016;
inline constexpr UINT ID_GENERAL_OPTIONS = 1017;
inline constexpr UINT ID_AUDIO_HARDWARE = 1042;
inline constexpr UINT ID_FILE_OPEN = 32771;
inline constexpr UINT ID_APP_ABOUT = 57664;
inline constexpr UINT ID_APP_EXIT = 57665;
inline constexpr UINT ID_HELP_INDEX = 57667;
inline constexpr UINT ID_HELP = 57670;
