// ToolTipGroup: the tool tips of one window, switched on and off together
// (the "Show ToolTips" setting). Each tool is a widget with its text; while
// the group is inactive the widgets show no tip. Texts may hold line breaks,
// which show as separate lines. Used on the GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class ToolTipGroup {
public:
    // Adds a tool; a null widget is skipped. A new tool follows the group's state.
    void add(QWidget* widget, const QString& text);
    // Replaces a tool's text (a tip that follows what it describes).
    void setText(QWidget* widget, const QString& text);
    void activate(bool active);
    // Active as the stored "Show ToolTips" says (inactive when it is missing).
    void followSetting();
    bool isActive() const { return active_; }

private:
    struct Tool {
        QPointer<QWidget> widget;
        QString text;
    };
    void show(const Tool& tool) const;

    std::vector<Tool> tools_;
    bool active_ = true;
};
