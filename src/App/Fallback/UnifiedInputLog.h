#pragma once
// The fallback path's log: category "unified-input", one line of key=value pairs per event;
// counts, codes and flags only.
#include "Foundation/Log.h"

#include <QString>

namespace pictokey {

inline const Log& unifiedInputLog()
{
    static const Log log(QStringLiteral("unified-input"));
    return log;
}

inline QString logFlag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace pictokey
