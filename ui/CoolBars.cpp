/*
 * Builds and lays out the two information bars and the rebar holding them. Each bar creates its
 * fields as sunken plain-text labels, registers them in ToolTipGroups, and places its controls
 * from its current width and height in LayoutBar on every resize. CDKRebar likewise splits its own
 * width between the file bar and the selection bar when resized. The file name's tip sits in its
 * own group, and SetToolTipsActive switches only the other group.
 */
#include "ui/CoolBars.h"

#include <QIcon>
#include <QLabel>
#include <QSlider>
#include <QStyle>


namespace {

const QString kFileNameTip = QStringLiteral("Audio file name"); // 1010
const QString kDurationTip = QStringLiteral("Audio file duration"); // 1012
const QString kStatusTip = QStringLiteral("Status messages"); // 1013
const QString kVolumeTip = QStringLiteral("Playback volume control"); // 1014
const QString kSelectionTip = QStringLiteral("Duration of selection"); // 1015
const QString kNoSelection = QStringLiteral("Selection: 0:00");

constexpr int kBarHeight = 62;
constexpr int kIconSize = 16;

// `percent` hundredths of `whole`, truncated (in whole numbers, so that 70 of
// 700 is exactly 490).
int fraction(int percent, int whole)
{
    // The multiplication comes first, so the truncation happens once, at the end.
    return whole * percent / 100;
}

QLabel* sunkenField(QWidget* parent, Qt::Alignment alignment)
{
    auto* field = new QLabel(parent);
    field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    field->setAlignment(alignment | Qt::AlignVCenter);
    // Plain text keeps a path or message containing markup from being rendered as rich text.
    field->setTextFormat(Qt::PlainText);
    return field;
}

// Moves a control, keeping its height.
void place(QWidget* control, int x, int y, int width)
{
    // The height comes from the size hint, so only position and width follow the bar's size.
    control->setGeometry(x, y, width, control->sizeHint().height());
}

} // namespace

CCoolBar2::CCoolBar2(QWidget* parent)
    : QFrame(parent)
    , fileName_(sunkenField(this, Qt::AlignLeft))
    , duration_(sunkenField(this, Qt::AlignHCenter))
    , status_(sunkenField(this, Qt::AlignLeft))
{
    fileNameTips_.add(fileName_, kFileNameTip);
    tips_.add(duration_, kDurationTip);
    tips_.add(status_, kStatusTip);
}

void CCoolBar2::SetFileName(const QString& path)
{
    // Shortened in the middle of the path when it does not fit.
    fileName_->setText(fileName_->fontMetrics().elidedText(path, Qt::ElideMiddle, fileName_->contentsRect().width()));
    fileNameTips_.setText(fileName_, path);
}

void CCoolBar2::SetToolTipsActive(bool active)
{
    tips_.activate(active);
}

void CCoolBar2::LayoutBar()
{
    const int w = width();
    const int h = height();
    // For example, w = 700 gives a file name 546 wide and a duration 133 wide at x = 554. The
    // status line, 683 wide, then ends at 687, where the duration field ends.
    const int a = fraction(78, w);
    place(fileName_, 4, 8, a);
    place(duration_, a + 8, 8, fraction(19, w));
    place(status_, 4, h / 2 + 6, fraction(19, w) + a + 8 - 4);
}

void CCoolBar2::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    LayoutBar();
}

CCoolBar::CCoolBar(QWidget* parent)
    : QFrame(parent)
    , selection_(sunkenField(this, Qt::AlignHCenter))
    , icon_(new QLabel(this))
    , volume_(new QSlider(Qt::Horizontal, this))
{
    selection_->setText(kNoSelection);
    const QIcon speaker = QIcon::fromTheme(QStringLiteral("audio-volume-high"),
        style()->standardIcon(QStyle::SP_MediaVolume));
    icon_->setPixmap(speaker.pixmap(kIconSize, kIconSize));
    icon_->resize(kIconSize, kIconSize);
    volume_->setRange(0, 100);
    volume_->setTickPosition(QSlider::NoTicks);
    tips_.add(volume_, kVolumeTip);
    tips_.add(selection_, kSelectionTip);
}

void CCoolBar::SetToolTipsActive(bool active)
{
    tips_.activate(active);
}

void CCoolBar::LayoutBar()
{
    const int w = width();
    const int h = height();
    const int iconWidth = icon_->width();
    // The selection spans the top with 4 pixels at each side. The icon and slider share the lower
    // half, with the slider starting 4 pixels after the icon's width.
    place(selection_, 4, 8, w - 8);
    icon_->move(2, h / 2 + 4);
    place(volume_, iconWidth + 4, h / 2 + 6, w - iconWidth - 8);
}

void CCoolBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    LayoutBar();
}

CDKRebar::CDKRebar(QWidget* parent)
    : QWidget(parent)
    , fileBar_(new CCoolBar2(this))
    , selectionBar_(new CCoolBar(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize CDKRebar::sizeHint() const
{
    // The height is fixed by the vertical size policy, so kBarHeight is the rebar's height.
    return { 520, kBarHeight };
}

void CDKRebar::LayoutBars()
{
    const int w = width();
    const int h = height();
    // For example, w = 700 gives the file bar 490 pixels and places the 196-pixel selection bar at
    // x = 498, both 4 pixels shorter than the rebar.
    fileBar_->setGeometry(0, 0, fraction(70, w), h - 4);
    selectionBar_->setGeometry(fraction(70, w) + 8, 0, fraction(28, w), h - 4);
}

void CDKRebar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutBars();
}
