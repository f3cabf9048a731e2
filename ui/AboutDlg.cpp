/*
 * Builds the about dialog: the product name in bold above a group box holding the version label
 * and a hyperlink to kProductPage, with an OK button that accepts the dialog. The version text is
 * the label prefix followed by the module's ProductVersion value, read once at construction. The
 * layout's fixed size constraint keeps the dialog at the size of its contents.
 */
#include "ui/AboutDlg.h"

#include "net/ModuleVersionInfo.h"
#include "ui/HyperLink.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("About Dravik Audio Recorder");
const QString kProductName = QStringLiteral("Dravik Audio Recorder");
const QString kProductInformation = QStringLiteral("Product Information");
const QString kVersionLabel = QStringLiteral("Product Version: ");
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
    , version_(new QLabel(this))
    , link_(new CHyperLink(QString(), QString::fromLatin1(kProductPage), this))
{
    setWindowTitle(kTitle);
    version_->setText(kVersionLabel + QString::fromStdString(ModuleVersionInfo().queryValue("ProductVersion")));
    link_->SetColours(QColor(0x2F, 0x5D, 0x39), QColor(0x80, 0x00, 0x80), QColor(0x2F, 0xA7, 0xED));

    auto* name = new QLabel(kProductName, this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* information = new QGroupBox(kProductInformation, this);
    auto* details = new QVBoxLayout(information);
    details->addWidget(version_);
    details->addWidget(link_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(information);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
