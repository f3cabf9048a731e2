// CHyperLink: a text that opens a web page when clicked. Drawn underlined in
// the link colour, in the hover colour while the mouse is over it and in the
// visited colour once the page was opened; a hand cursor and the address as
// its tool tip. Only an http or https address is ever opened; when the page
// cannot be opened the control beeps.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class CHyperLink : public QLabel {
    Q_OBJECT
public:
    // An empty `url` is taken from `text`, an empty `text` from `url`.
    CHyperLink(const QString& text, const QString& url, QWidget* parent = nullptr);

    void SetColours(const QColor& link, const QColor& visited, const QColor& hover);
    const QString& Url() const { return url_; }
    bool Visited() const { return visited_; }
    // The colour the text is drawn in now.
    QColor CurrentColour() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyColour();

    QString url_;
    QColor linkColour_ { 0x00, 0x00, 0xEE };
    QColor visitedColour_ { 0x55, 0x1A, 0x8B };
    QColor hoverColour_;
    bool hovering_ = false;
    bool visited_ = false;
};
