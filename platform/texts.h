#pragma once
// The text tables as the window system takes them.

#include "core/texts.h"

#include <QString>

namespace platform {

// The build's member of a TextTable entry.
inline QString Tr(core::Text entry)
{
    return QString::fromUtf8(core::TextOf(core::BuildLanguage, entry));
}

// The member BuildLanguage would pick in the other build; for tests and tools.
inline QString TrIn(core::Language language, core::Text entry)
{
    return QString::fromUtf8(core::TextOf(language, entry));
}

// The clock window's text: always the English member.
inline QString SyncTr(core::SyncText entry)
{
    return QString::fromUtf8(core::SyncTextOf(entry));
}

}  // namespace platform
