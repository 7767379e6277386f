#pragma once
// The text tables as the window system takes them.

#include "core/texts.h"

#include <QString>

// The build's member of a TextTable entry.
inline QString Tr(Text entry)
{
    return QString::fromUtf8(TextOf(BuildLanguage, entry));
}

// The member BuildLanguage would pick in the other build; for tests and tools.
inline QString TrIn(Language language, Text entry)
{
    return QString::fromUtf8(TextOf(language, entry));
}

// The clock window's text: always the English member.
inline QString SyncTr(SyncText entry)
{
    return QString::fromUtf8(SyncTextOf(entry));
}
