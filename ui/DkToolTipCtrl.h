// CDkToolTipCtrl: the tool tips of one window's controls, switched on and off
// together (the bars follow "Show ToolTips" this way). A tip's line breaks
// are kept and long tips wrap at about 300 pixels.
//
// GUI thread only. The controls must outlive it or be destroyed with its
// parent; a destroyed control simply drops out.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class CDkToolTipCtrl : public QObject {
    Q_OBJECT
public:
    explicit CDkToolTipCtrl(QObject* parent = nullptr);

    // Shows `text` over `control` while active. A null control is skipped.
    void AddTool(QWidget* control, const QString& text);
    // Replaces the text of a tool added before.
    void UpdateTipText(QWidget* control, const QString& text);
    // TTM_ACTIVATE: the tips show only while active (the start).
    void Activate(bool active);
    bool IsActive() const { return active_; }
    QString TipText(QWidget* control) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHash<QObject*, QString> tools_;
    bool active_ = true;
};
