// The fields of the settings records as kestra-cli config lists and sets
// them: by name, each checked against the choices the settings dialogs offer
// (SettingsChoices, the capture device's formats, the installed compressors
// and Windows Media codecs), so that the command sets exactly what a user can
// set in the dialogs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestra::cli {

// Whether `record` names a record with fields ("Device Settings N" for any N).
bool IsRecordWithFields(std::string_view record);

// The record's fields and their stored values ("bitrate", "128"), the
// defaults where nothing is stored; false when `record` names no record.
// "Device Settings N" names device N's record.
bool ListRecordFields(std::string_view record, std::vector<std::pair<std::string, std::string>>& fields);

enum class FieldResult {
    Stored,
    Refused, // no such record or field, or a value outside the choices: `message` says which
    Failed, // the store could not be written: `message` says so
};

// Sets one field of the stored record (the others as stored, or their
// defaults). Some fields carry others along as the dialogs do: a WAV
// compressor sets its list position, a WMA codec its first format. `checked`
// runs once the value is known to be right, before anything is read or
// written (the command writes the missing defaults there); a refused value
// changes nothing.
FieldResult SetRecordField(std::string_view record, std::string_view field, std::string_view value,
    const std::function<void()>& checked, std::string& message);

} // namespace kestra::cli
