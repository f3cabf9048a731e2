// Drop-down lists of numbers: a QComboBox showing a table of values as
// decimal text, in table order, so that a list position is an index into the
// table. Selecting a value that the table lacks leaves the list without a
// selection; reading a list without a selection gives the caller's fallback
// (the value stored before), never a value outside the table.
#pragma once

#include <QComboBox>
#include <QString>

#include <algorithm>
#include <vector>

// A drop-down list named for tests and accessibility.
inline QComboBox* newValueList(QWidget* parent, const char* name)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromUtf8(name));
    return list;
}

template <typename T> void fillValueList(QComboBox* list, const std::vector<T>& values)
{
    list->clear();
    for (T value : values)
        list->addItem(QString::number(value));
}

template <typename T> void selectValue(QComboBox* list, const std::vector<T>& values, T value)
{
    const auto found = std::find(values.begin(), values.end(), value);
    list->setCurrentIndex(found == values.end() ? -1 : static_cast<int>(found - values.begin()));
}

template <typename T> T selectedValue(const QComboBox* list, const std::vector<T>& values, T fallback)
{
    const int index = list->currentIndex();
    return index >= 0 && index < static_cast<int>(values.size()) ? values[index] : fallback;
}
