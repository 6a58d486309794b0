// SPDX-License-Identifier: GPL-3.0-or-later
// A table as lx40ctl prints it: columns as wide as their widest cell, two spaces apart; the last
// one is not padded.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class CCtlTextTable
{
public:
    static QString Format(const std::vector<QStringList>& rows);
};
