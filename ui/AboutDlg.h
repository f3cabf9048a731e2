// The about box: the product's name and version and a link to the vendor's
// product page.
#pragma once

#include <QDialog>

class CHyperLink;
class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kProductPage = "http://www.dravik-solutions.com/kestra";

    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* Version() const { return version_; } // 1058
    CHyperLink* Link() const { return link_; } // 1056

private:
    QLabel* version_;
    CHyperLink* link_;
};
