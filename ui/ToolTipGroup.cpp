/*
 * Keeps each tool's text, whether shown or not, so switching the group back on restores every tip.
 */
#include "ui/ToolTipGroup.h"

#include "settings/SettingsStore.h"

void ToolTipGroup::add(QWidget* widget, const QString& text)
{
    if (!widget)
        return;
    tools_.push_back({ widget, text });
    // The new tool is shown at once, so it follows active_.
    show(tools_.back());
}

void ToolTipGroup::setText(QWidget* widget, const QString& text)
{
    for (Tool& tool : tools_) {
        // add() does not reject duplicates, so every entry for the widget is updated.
        if (tool.widget == widget) {
            tool.text = text;
            show(tool);
        }
    }
}

void ToolTipGroup::activate(bool active)
{
    active_ = active;
    for (const Tool& tool : tools_)
        show(tool);
}

void ToolTipGroup::followSetting()
{
    // False stays when the setting is missing, so the group becomes inactive.
    bool show = false;
    SettingsStore().readShowToolTips(show);
    activate(show);
}

void ToolTipGroup::show(const Tool& tool) const
{
    // A destroyed widget leaves a null QPointer, which is skipped; an empty string hides the tip.
    if (tool.widget)
        tool.widget->setToolTip(active_ ? tool.text : QString());
}
