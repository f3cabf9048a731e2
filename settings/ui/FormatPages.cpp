/*
 * Builds three settings pages, for the WMA, MP3 and WAV formats, each on SettingsPage. The
 * constructor creates and lays out the widgets, initialise fills the lists from the enumerated
 * codecs, the fixed choices or the installed compressors, and apply turns the current choice back
 * into the format's stored record. The WMA and WAV pages load the stored record in initialise and
 * the MP3 page does so in activate. On the WMA and WAV pages an incomplete choice leaves the
 * stored record untouched, and the MP3 page passes each stored value as the fallback for its list.
 */
#include "settings/ui/FormatPages.h"

#include "graph/CompressorList.h"
#include "graph/DeviceEnumerationError.h"
#include "settings/SettingsChoices.h"
#include "settings/SettingsStore.h"
#include "ui/ValueList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

using SettingsChoices::kMp3Bitrates;
using SettingsChoices::kMp3Qualities;
using SettingsChoices::kMp3SampleRates;

std::string lowerCase(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
    // would pass as negative.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// WMA Settings

CTabPage2::CTabPage2(QWidget* parent)
    : SettingsPage(parent)
    , codecs_(newValueList(this, "codecs"))
    , formats_(newValueList(this, "formats"))
    // A codec without a description of its own keeps the one shown before,
    // none at first (the dialog's placeholder text is not for users).
    , description_(new QLabel(this))
{
    description_->setObjectName(QStringLiteral("description"));
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* group = new QGroupBox(QStringLiteral("Choose a codec and its format"), this);
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Codec:"), codecs_);
    form->addRow(QStringLiteral("Format:"), formats_);
    form->addRow(description_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // activated is emitted only for a user's choice, not for setCurrentIndex, so initialise calls
    // codecChosen itself.
    connect(codecs_, &QComboBox::activated, this, &CTabPage2::codecChosen);
}

void CTabPage2::initialise()
{
    // The enumerator fills the codec names and a table keyed by codec name whose entries are that
    // codec's formats; codecChosen uses both.
    kestra::ProfileEnumerator enumerator;
    enumerator.getCodecNames(codecNames_);
    enumerator.getFormats(table_);
    for (const std::string& name : codecNames_)
        codecs_->addItem(QString::fromStdString(name));

    WmaSettings settings;
    SettingsStore().readWmaSettings(&settings);
    // A stored index outside the list, e.g. 4 with three codecs, leaves no codec selected and no
    // formats listed.
    if (settings.codecIndex >= 0 && settings.codecIndex < codecs_->count()) {
        codecs_->setCurrentIndex(settings.codecIndex);
        // Must run before the search below: it fills entries_ for this codec, against which the
        // stored format value and VBR flag are matched; no match leaves the format unselected.
        codecChosen(settings.codecIndex);
        const auto entry = std::ranges::find(entries_, std::pair { settings.formatValue, settings.vbr != 0 });
        formats_->setCurrentIndex(entry == entries_.end() ? -1 : static_cast<int>(entry - entries_.begin()));
    } else {
        codecs_->setCurrentIndex(-1);
    }
    tips_.add(codecs_, QStringLiteral("Select an appropriate WMA codec."));
    tips_.add(formats_, QStringLiteral("Select a format for the codec selected above."));
    tips_.followSetting();
}

void CTabPage2::codecChosen(int index)
{
    // Out-of-range indexes leave the format list and entries_ as they were.
    if (index < 0 || index >= static_cast<int>(codecNames_.size()))
        return;
    const std::string& name = codecNames_[index];
    describeCodec(name);
    formats_->clear();
    entries_.clear();
    // Every table entry under this codec's name; entries_ keeps each one's format value and VBR
    // flag at the same position as its line in formats_, which apply relies on.
    const auto [first, last] = table_.equal_range(name);
    for (auto it = first; it != last; ++it) {
        formats_->addItem(QString::fromStdString(it->second.description));
        entries_.emplace_back(it->second.formatIndex, it->second.vbr);
    }
    // The first format is preselected, so choosing a codec offers a complete choice unless the
    // codec has no formats.
    formats_->setCurrentIndex(entries_.empty() ? -1 : 0);
}

void CTabPage2::describeCodec(const std::string& name)
{
    // Matched case-insensitively: the generic codec only by its whole name, the others by either
    // of two substrings, so longer variant names never fall into the generic case.
    const std::string codec = lowerCase(name);
    const auto contains = [&](const char* a, const char* b) {
        return codec.find(a) != std::string::npos || codec.find(b) != std::string::npos;
    };
    const char* text = nullptr;
    if (codec == "windows media audio 9" || codec == "windows media audio 9.1")
        text = "Generic Windows Media codec suitable for a wide variety of audio such as voice, music etc.";
    else if (contains("windows media audio 9 voice", "windows media audio 9.1 voice"))
        text = "This codec is ideally suited for recording voice, usually at lower qualities.\n\r"
               "Creates extremely small files suitable for telephone quality voice or higher.";
    else if (contains("windows media audio 9 professional", "windows media audio 9.1 professional"))
        text = "This codec is perfect for creating extremely high quality audio used in professional audio "
               "environments. Recommended for use with high end audio hardware.";
    else if (contains("windows media audio 9 lossless", "windows media audio 9.1 lossless"))
        text = "This codec compresses audio without any loss of quality. Ideal for professional work when heavy "
               "editing and processing is the norm.";
    else if (codec.find("acelp.net") != std::string::npos)
        text = "Very low bit rate codec used in voice recoding, especially at telephone quality.";
    if (text)
        description_->setText(QString::fromUtf8(text));
}

void CTabPage2::apply()
{
    SettingsStore store;
    WmaSettings settings;
    store.readWmaSettings(&settings);
    const int codec = codecs_->currentIndex();
    const int format = formats_->currentIndex();
    // A codec without a usable format, or no choice at all, keeps the stored record.
    if (codec < 0 || format < 0 || format >= static_cast<int>(entries_.size()))
        return;
    settings.codecIndex = codec;
    // Positions in formats_ and entries_ correspond because codecChosen fills both together.
    settings.formatValue = entries_[format].first;
    settings.vbr = entries_[format].second ? 1 : 0;
    store.writeWmaSettings(settings);
}

// MP3 Settings

QString CTabPage3::qualityTip(int position)
{
    static const std::array<const char*, 5> texts = {
        "Encoding Quality: Best, slow",
        "Encoding Quality: Near-best, not too slow",
        "Encoding Quality: Good, fast",
        "Encoding Quality: Decent, very fast",
        "Encoding Quality: Low, lightning fast",
    };
    // Two slider positions share a text: position / 2 maps 0 and 1 to the first, 4 and 5 to the
    // third ("Good, fast") and 8 and 9 to the last; outside 0 to 9 the tip is empty.
    return position >= 0 && position <= 9 ? QString::fromUtf8(texts[position / 2]) : QString();
}

CTabPage3::CTabPage3(QWidget* parent)
    : SettingsPage(parent)
    , cbr_(new QRadioButton(QStringLiteral("&CBR"), this))
    , vbr_(new QRadioButton(QStringLiteral("&VBR"), this))
    , bitrate_(newValueList(this, "bitrate"))
    , minimum_(newValueList(this, "minimum"))
    , maximum_(newValueList(this, "maximum"))
    , vbrQuality_(newValueList(this, "vbrQuality"))
    , quality_(new QSlider(Qt::Horizontal, this))
    , copyright_(new QCheckBox(QStringLiteral("Co&pyright"), this))
    , original_(new QCheckBox(QStringLiteral("&Original"), this))
    , crc_(new QCheckBox(QStringLiteral("C&RC Checksum"), this))
    , mono_(new QRadioButton(QStringLiteral("&Mono"), this))
    , stereo_(new QRadioButton(QStringLiteral("&Stereo"), this))
    , sampleRate_(newValueList(this, "sampleRate"))
{
    cbr_->setObjectName(QStringLiteral("cbr"));
    vbr_->setObjectName(QStringLiteral("vbr"));
    quality_->setObjectName(QStringLiteral("quality"));
    copyright_->setObjectName(QStringLiteral("copyright"));
    original_->setObjectName(QStringLiteral("original"));
    crc_->setObjectName(QStringLiteral("crc"));
    mono_->setObjectName(QStringLiteral("mono"));
    stereo_->setObjectName(QStringLiteral("stereo"));

    auto* bitrateGroup = new QGroupBox(QStringLiteral("Choose bitrate"), this);
    auto* bitrateLayout = new QGridLayout(bitrateGroup);
    bitrateLayout->addWidget(cbr_, 0, 0);
    bitrateLayout->addWidget(bitrate_, 0, 1);
    bitrateLayout->addWidget(vbr_, 1, 0);
    auto* vbrForm = new QFormLayout;
    vbrForm->addRow(QStringLiteral("Min:"), minimum_);
    vbrForm->addRow(QStringLiteral("Max:"), maximum_);
    vbrForm->addRow(QStringLiteral("VBR Quality:"), vbrQuality_);
    bitrateLayout->addLayout(vbrForm, 2, 0, 1, 2);
    // One exclusive group for the two modes; its buttonClicked reruns enableForMode on each click.
    auto* mode = new QButtonGroup(this);
    mode->addButton(cbr_);
    mode->addButton(vbr_);

    auto* qualityGroup = new QGroupBox(QStringLiteral("Set Encoding Quality"), this);
    auto* qualityLayout = new QGridLayout(qualityGroup);
    qualityLayout->addWidget(quality_, 0, 0, 1, 2);
    // The slider's left end is position 0, the best quality, hence "Max" on the left and "Min" on
    // the right.
    qualityLayout->addWidget(new QLabel(QStringLiteral("Max"), qualityGroup), 1, 0, Qt::AlignLeft);
    qualityLayout->addWidget(new QLabel(QStringLiteral("Min"), qualityGroup), 1, 1, Qt::AlignRight);

    auto* metadata = new QGroupBox(QStringLiteral("MP3 metadata"), this);
    auto* metadataLayout = new QVBoxLayout(metadata);
    metadataLayout->addWidget(copyright_);
    metadataLayout->addWidget(original_);
    metadataLayout->addWidget(crc_);

    auto* channels = new QGroupBox(QStringLiteral("Channels"), this);
    auto* channelLayout = new QVBoxLayout(channels);
    channelLayout->addWidget(mono_);
    channelLayout->addWidget(stereo_);
    auto* channelGroup = new QButtonGroup(this);
    channelGroup->addButton(mono_);
    channelGroup->addButton(stereo_);

    auto* rate = new QGroupBox(QStringLiteral("Sampling Rate"), this);
    auto* rateLayout = new QVBoxLayout(rate);
    rateLayout->addWidget(sampleRate_);

    auto* left = new QVBoxLayout;
    left->addWidget(bitrateGroup);
    left->addWidget(qualityGroup);
    auto* right = new QVBoxLayout;
    right->addWidget(metadata);
    right->addWidget(channels);
    right->addWidget(rate);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right);

    connect(mode, &QButtonGroup::buttonClicked, this, [this] { enableForMode(); });
    // Each move updates the tip text; while the handle is dragged and tips are on, the new text is
    // also shown beside the cursor at once.
    connect(quality_, &QSlider::valueChanged, this, [this](int position) {
        tips_.setText(quality_, qualityTip(position));
        if (quality_->isSliderDown() && tips_.isActive())
            QToolTip::showText(QCursor::pos(), qualityTip(position), quality_);
    });
}

void CTabPage3::initialise()
{
    fillValueList(bitrate_, kMp3Bitrates);
    fillValueList(minimum_, kMp3Bitrates);
    fillValueList(maximum_, kMp3Bitrates);
    fillValueList(vbrQuality_, kMp3Qualities);
    fillValueList(sampleRate_, kMp3SampleRates);
    // Starting selections by list position: 128 kbit/s, a 112 to 160 kbit/s VBR range, VBR quality
    // 4 and 44100 Hz; activate replaces them with the stored values.
    bitrate_->setCurrentIndex(8);
    minimum_->setCurrentIndex(7);
    maximum_->setCurrentIndex(9);
    vbrQuality_->setCurrentIndex(4);
    sampleRate_->setCurrentIndex(1);
    crc_->setChecked(true);
    stereo_->setChecked(true);
    cbr_->setChecked(true);
    // Positions 0 to 9 are the encoder's quality levels; the slider offers no others.
    quality_->setRange(kMp3Qualities.front(), kMp3Qualities.back());
    quality_->setTickInterval(1);
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setPageStep(1);
    enableForMode();
    tips_.add(cbr_, QStringLiteral("Constant Bitrate MP3 Stream"));
    tips_.add(bitrate_, QStringLiteral("Select a bitrate value"));
    tips_.add(vbr_, QStringLiteral("Variable Bitrate MP3 Stream"));
    tips_.add(minimum_, QStringLiteral("Select the minimum bitrate value"));
    tips_.add(maximum_, QStringLiteral("Select the maximum bitrate value"));
    tips_.add(vbrQuality_, QStringLiteral("Select VBR quality. Zero (0) is the best"));
    tips_.add(copyright_, QStringLiteral("Indicate whether MP3 file is copyrighted"));
    tips_.add(original_, QStringLiteral("Indicate whether MP3 file is original"));
    tips_.add(crc_, QStringLiteral("Check this to add a CRC checksum"));
    tips_.add(quality_, QStringLiteral("Control encoding quality"));
    tips_.add(sampleRate_, QStringLiteral("Select a sampling rate"));
}

void CTabPage3::activate()
{
    Mp3Settings settings;
    SettingsStore().readMp3Settings(&settings);
    selectValue(bitrate_, kMp3Bitrates, settings.bitrate);
    selectValue(maximum_, kMp3Bitrates, settings.vbrMaxBitrate);
    selectValue(minimum_, kMp3Bitrates, settings.vbrMinBitrate);
    selectValue(vbrQuality_, kMp3Qualities, settings.vbrQuality);
    selectValue(sampleRate_, kMp3SampleRates, settings.sampleRate);
    // The range is already set, so a stored quality outside 0 to 9 is clamped onto the slider,
    // e.g. 12 shows as 9 and apply then writes 9.
    quality_->setValue(settings.quality);
    // Set explicitly because valueChanged does not fire when the stored quality equals the
    // slider's current value.
    tips_.setText(quality_, qualityTip(quality_->value()));
    copyright_->setChecked(settings.copyrightFlag != 0);
    original_->setChecked(settings.originalFlag != 0);
    crc_->setChecked(settings.crc != 0);
    (settings.constantBitrate == 0 ? vbr_ : cbr_)->setChecked(true);
    (settings.channelMode == 1 ? mono_ : stereo_)->setChecked(true);
    // Programmatic setChecked does not emit buttonClicked, so the enabled lists are brought into
    // line with the loaded mode here.
    enableForMode();
    tips_.followSetting();
}

void CTabPage3::enableForMode()
{
    const bool constant = cbr_->isChecked();
    bitrate_->setEnabled(constant);
    minimum_->setEnabled(!constant);
    maximum_->setEnabled(!constant);
    vbrQuality_->setEnabled(!constant);
}

void CTabPage3::apply()
{
    SettingsStore store;
    Mp3Settings settings;
    store.readMp3Settings(&settings);
    // Each list gets the stored value as its fallback argument.
    settings.bitrate = selectedValue(bitrate_, kMp3Bitrates, settings.bitrate);
    settings.vbrMaxBitrate = selectedValue(maximum_, kMp3Bitrates, settings.vbrMaxBitrate);
    settings.vbrMinBitrate = selectedValue(minimum_, kMp3Bitrates, settings.vbrMinBitrate);
    settings.vbrQuality = selectedValue(vbrQuality_, kMp3Qualities, settings.vbrQuality);
    settings.sampleRate = selectedValue(sampleRate_, kMp3SampleRates, settings.sampleRate);
    settings.quality = quality_->value();
    settings.copyrightFlag = copyright_->isChecked() ? 1 : 0;
    settings.originalFlag = original_->isChecked() ? 1 : 0;
    settings.crc = crc_->isChecked() ? 1 : 0;
    // Stereo writes 2 and anything else 1, the two values the record's channel field tells apart.
    settings.channelMode = stereo_->isChecked() ? 2 : 1;
    // The values of both bitrate modes are written whichever mode is on; only constantBitrate says
    // which one applies.
    settings.constantBitrate = cbr_->isChecked() ? 1 : 0;
    store.writeMp3Settings(settings);
}

// WAV Settings

CTabPage5::CTabPage5(QWidget* parent)
    : SettingsPage(parent)
    , uncompressed_(new QRadioButton(QStringLiteral("&Uncompressed PCM WAV Audio"), this))
    , compressed_(new QRadioButton(QStringLiteral("&Compressed WAV Audio"), this))
    , compressors_(newValueList(this, "compressors"))
{
    uncompressed_->setObjectName(QStringLiteral("uncompressed"));
    compressed_->setObjectName(QStringLiteral("compressed"));
    auto* group = new QGroupBox(QStringLiteral("Select WAV format prperties"), this);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(uncompressed_);
    inner->addWidget(compressed_);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Compressor:"), compressors_);
    inner->addLayout(form);
    auto* note = new QLabel(QStringLiteral("Note: The list may contain compressors that won't work correctly with "
                                           "this application or even induce instability. In that case, please "
                                           "avoid using the particular compressor again."),
        group);
    note->setWordWrap(true);
    inner->addWidget(note);
    inner->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    auto* choice = new QButtonGroup(this);
    choice->addButton(uncompressed_);
    choice->addButton(compressed_);
    // The compressor list is usable only while the compressed choice is on; clicks keep it in
    // step, and initialise sets it for the loaded record.
    connect(choice, &QButtonGroup::buttonClicked, this,
        [this] { compressors_->setEnabled(compressed_->isChecked()); });
}

void CTabPage5::initialise()
{
    WavSettings settings;
    SettingsStore().readWavSettings(&settings);
    (settings.compressorIndex != -1 ? compressed_ : uncompressed_)->setChecked(true);
    // setChecked does not emit buttonClicked, so the list's enabled state is set directly.
    compressors_->setEnabled(compressed_->isChecked());

    std::vector<std::wstring> names;
    // A failed enumeration is reported by exception; catching it lets the page open with an empty
    // list.
    try {
        CompressorList list;
        list.ListNames();
        names = list.Names();
    } catch (const DeviceEnumerationError&) {
        // No compressor can be offered: the list stays empty.
    }
    // compressorIndex_ maps each offered position to the compressor's index in the full
    // enumeration: with names A, B, C and B never offered, the list shows A and C and the map
    // holds 0 and 2.
    for (size_t i = 0; i < names.size(); ++i) {
        if (IsNeverOfferedCompressor(names[i]))
            continue;
        compressors_->addItem(QString::fromStdWString(names[i]));
        compressorIndex_.push_back(static_cast<int32_t>(i));
    }
    // The stored list position, not the enumeration index, selects the entry; -1 (uncompressed)
    // starts at the first compressor, and a position past the list's end, or any position in an
    // empty list, leaves none selected.
    const int position = settings.compressorListPos == -1 ? 0 : settings.compressorListPos;
    compressors_->setCurrentIndex(position < compressors_->count() ? position : -1);
}

void CTabPage5::apply()
{
    WavSettings settings; // uncompressed: -1, -1
    if (compressed_->isChecked()) {
        const int position = compressors_->currentIndex();
        // Compressed without a compressor to name keeps the stored record.
        if (position < 0 || position >= static_cast<int>(compressorIndex_.size()))
            return;
        settings.compressorListPos = position;
        // E.g. with the map 0, 2, choosing the second entry stores position 1 and compressor index
        // 2.
        settings.compressorIndex = compressorIndex_[position];
    }
    // The whole stored record is replaced, so choosing uncompressed also clears any earlier
    // compressor choice.
    SettingsStore().writeWavSettings(settings);
}
