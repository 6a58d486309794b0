// SPDX-License-Identifier: GPL-3.0-or-later
// Converts a property's value to the type of an expected value, so that the two compare as
// values: Qt 6 takes the target as a QMetaType (its type-id form is deprecated), Qt 5 as an id.
#pragma once

#include <QVariant>
#include <QtGlobal>

inline bool ConvertToTypeOf(QVariant& value, const QVariant& like)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.convert(like.metaType());
#else
    return value.convert(like.userType());
#endif
}
