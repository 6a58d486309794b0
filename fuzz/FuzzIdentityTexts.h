// SPDX-License-Identifier: GPL-3.0-or-later
// What both identity targets check of the texts built from the record a reply left behind:
// a valid record shows its serial in the display's shape and its versions, an invalid one the
// placeholders; the summary keeps its three lines.
#pragma once

#include "fuzz/FuzzCheck.h"

#include "protocol/CSystemInfo.h"

#include <QRegularExpression>

inline void FuzzCheckIdentityTexts(const CSystemInfo& info)
{
    static const QRegularExpression serialShape(QStringLiteral("^\\d{4,}-\\d{2,}-\\d{5,}$"));
    const system_info_t& record = info.GetRecord();
    const QString serial = info.GetSerialText();
    if (info.IsValid()) {
        FUZZ_CHECK(serialShape.match(serial).hasMatch());
        FUZZ_CHECK(info.GetSwVersion() == record.swVersion);
        FUZZ_CHECK(info.GetHwVersion() == record.hwVersion);
    } else {
        FUZZ_CHECK(serial == QLatin1String("0000-00-00000"));
        FUZZ_CHECK(info.GetSwVersion() == 0 && info.GetHwVersion() == 0);
    }
    const QString summary = info.GetSummaryText();
    FUZZ_CHECK(summary.startsWith(QStringLiteral("siv:\t")));
    FUZZ_CHECK(summary.count(QLatin1Char('\n')) == 2);
    FUZZ_CHECK(summary.contains(QStringLiteral("feat.:\tstandard")));
}
