// The encoding half of the codec services, registered once per process before
// graphs are built (the application at start-up, tests and kestra-cli before
// they use them):
//   - the audio compressor category: "IMA ADPCM", "Microsoft ADPCM",
//     "CCITT A-Law", "CCITT u-Law" and "GSM 6.10", each with its name as
//     "FriendlyName", binding to its compressor filter;
//   - the Windows Media ASF writer (CLSID_WMAsfWriter) as a class;
//   - the language name service (CLSID_CMultiLanguage) as a class.
// The Windows Media profile manager needs no registration
// (WMCreateProfileManager).
#pragma once

namespace kestra::codecs {

// Registers the above; later calls do nothing. Any thread.
void RegisterEncoderServices();

} // namespace kestra::codecs
