// The system mixer: the multimedia mixer operations, structures, flags and
// constants the recorder drives, on the sound server.
//
// Device i is the server's source i, its product name the source's device
// name (deviceNames, Sources.h), as the capture device at index i has. Its
// wave-in destination line is the source itself; the source-selection
// control on it is a multiplexer whose items are the source's ports (one
// item, the source itself, when it has none), each item a source line; the
// active port is the item that records, and with no port active none does.
// One volume control (the source's volume on 0 ... 65535) sits on the
// destination and on every source line. A change
// made by anyone posts MM_MIXM_CONTROL_CHANGE (wParam = the mixer handle,
// lParam = the control's id) to the window given to mixerOpen with
// CALLBACK_WINDOW; a change in the source's ports posts MM_MIXM_LINE_CHANGE
// (lParam = the destination's line id).
//
// Tests put a driver of their own behind the same operations
// (installMixerDriver, MixerDriver.h).
//
// The operations may be called from any thread; a handle is used by one
// thread at a time.
#pragma once

#include "platform/audio/MixerTypes.h"

#include <string>
#include <vector>

UINT mixerGetNumDevs();
MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT mixerClose(HMIXER hmx);
// uMxId is a device index, or a handle opened by mixerOpen.
MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps);
MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo);
MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);

// Beyond the multimedia mixer: the whole texts that its fixed-size fields
// shorten, for the lists a user reads. A device's product name (szPname holds
// 31 bytes of it; uMxId as for mixerGetDevCapsA), and the texts of a list
// control's items in item order (szName holds 63 bytes of each). The fields
// themselves are always cut at a character boundary.
MMRESULT mixerGetProductNameA(UINT_PTR uMxId, std::string& name);
MMRESULT mixerGetListTextsA(
    HMIXEROBJ hmxobj, DWORD dwControlID, std::vector<std::string>& texts, DWORD fdwDetails);
