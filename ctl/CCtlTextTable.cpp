// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlTextTable.h"

#include <algorithm>

// Lays out rows in two passes, since a cell can only be padded once the widest one in its column
// is known. No rows give an empty string.
QString CCtlTextTable::Format(const std::vector<QStringList>& rows)
{
    std::vector<int> widths;
    for (const QStringList& row : rows) {
        // Rows may differ in length; the widths grow to the longest and never shrink.
        widths.resize(std::max(widths.size(), static_cast<size_t>(row.size())), 0);
        for (int column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], static_cast<int>(row[column].size()));
        }
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int column = 0; column < row.size(); ++column) {
            line += column + 1 < row.size()
                        ? row[column].leftJustified(widths[column] + 2, QLatin1Char(' '))
                        : row[column];
        }
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}
