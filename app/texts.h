#pragma once
// Every language-dependent text of the program. Both builds hold both
// languages; BuildLanguage picks the member the main window shows.

#include <QString>

enum class Language { English, Chinese };

// Fixed per executable at build time (one compile definition apart).
extern const Language BuildLanguage;

// Entries of TextTable, named by their English member.
enum class Text {
    TavroPlayer,
    Play,
    Pause,
    LoadFile,
    Capture,
    OpenDirectory,
    Record,
    Stop,
    FileInformation,
    LastFrame,
    TotalFrame,
    PictureSaveTo,
    GoTo,
    About,
    OtherFunctions,
    SyncTime,
    Version,
    RightsNotice,
    WebAddress,
    PleaseLoadFile,
    PlayFinished,
    FileError,
    // Failures the device's own program kept silent.
    ClipNotCreated,
    ClipWriteFailed,
    PictureNotSaved,
    WorkingFolderNotFound,
};

// Entries of SyncTextTable; the clock window shows the English member in both builds.
enum class SyncText {
    TavroPlayer,
    ExpressTime,
    TimeSyncTo,
    InsertCard,
    CantCreateFile,
};

struct TextPair {
    const char* chinese;  // UTF-8
    const char* english;
};

inline constexpr int kTextTableSize = 26;
inline constexpr int kSyncTextTableSize = 5;
extern const TextPair TextTable[kTextTableSize];
extern const TextPair SyncTextTable[kSyncTextTableSize];

// The build's member of a TextTable entry.
QString Tr(Text entry);
// The member BuildLanguage would pick in the other build; for tests and tools.
QString TrIn(Language language, Text entry);
// The clock window's text: always the English member.
QString SyncTr(SyncText entry);
