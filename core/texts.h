#pragma once

// Every language-dependent text of the program. Both builds hold both
// languages; BuildLanguage picks the member the main window shows.

namespace core {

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
    // Failures the user must hear of, so nothing is lost unnoticed.
    ClipNotCreated,
    ClipWriteFailed,
    PictureNotSaved,
    WorkingFolderNotFound,
    ExportVideo,
    VideoSavedTo,
    // What an export's tool reports, by kind; the detail it gives follows.
    ExportSkippedSlots,
    ExportExists,
    ExportSameFile,
    ExportNoSpace,
    ExportCannotWrite,
    ExportCannotRead,
    ExportBadName,
    ExportNoFrames,
    // Tooltips of the buttons that have a key.
    LoadFileTip,
    PlayTip,
    PauseTip,
    StepBackTip,
    StepForwardTip,
    // The timeline: the time box, and what it says of a time it can't go to.
    GoToTimeAsk,
    TimeNotUnderstood,
    TimeOutside,
    // A note over the strip: the cache shown was another recording's.
    ScanCacheDropped,
    // The "Events" menu, its state line and the list of keys.
    Events,
    NextEvent,
    PreviousEvent,
    GoToTime,
    Keys,
    EventCountOne,
    EventCount,
    Scanning,
    NotScanned,
    KeysTitle,
    KeyPlay,
    KeyStepBack,
    KeyStepForward,
    KeyFirstFrame,
    KeyLastFrame,
    KeyLoadFile,
    // Full screen and zoom: their keys, and the mouse over the picture, in "Keys…".
    KeyFullScreen,
    KeyLeaveFullScreen,
    KeyZoomOneToOne,
    KeyZoomFit,
    MouseWheel,
    MouseWheelZooms,
    MouseDrag,
    MouseDragPans,
    MouseDoubleClick,
    // Notes above the seek bar when N or P has nowhere to go.
    NoLaterEvent,
    NoLaterEventYet,
    NoEarlierEvent,
    // Notes after Ctrl+G: a time in a pause, a frame number no header holds.
    TimeInPause,
    NoSuchNumber,
    // The check item of the "Events" menu, and its key's line in "Keys…".
    ShowMovingRegions,
    // What the strip shows under the pointer, the popup's second line.
    StripEvent,
    StripLight,
    StripPause,
    StripNotScanned,
    Seconds,
    Minutes,
    HoursMinutes,
    EventCaption,
    // The events window.
    EventsList,
    EventsTitle,
    EventStart,
    EventDuration,
    EventShare,
    EventKind,
    ExportEvent,
    ExportSelected,
    ExportEventsFolder,
    // What moved (label/): the labels, the Events menu's filter, the note
    // when there is no detector model, the list's filter.
    LabelPerson,
    LabelVehicle,
    LabelAnimal,
    LabelOther,
    PeopleAndVehiclesOnly,
    NoLabelModel,
    AllKinds,
    // Search within an area: the "Events" menu's items, its state line, the
    // notes, and what stayed changed (the events list's column, the strip's caption).
    SearchWithinArea,
    ShiftDrag,
    WholeView,
    EventsWithinAreaOne,
    EventsWithinArea,
    DragAnArea,
    AreaWidened,
    EventLasting,
    StayedChanged,
    LeftAsItWas,
    LastingUnknown,
    // Ignored areas: the "Events" menu's items, their window and notes.
    IgnoreAnArea,
    IgnoredAreas,
    IgnoredAreasTitle,
    RemoveArea,
    DragAreaToIgnore,
    ScanningWithoutIgnored,
    IgnoredNotKept,
    IgnoredNotRead,
    // The events list's "Save sheet…" and its box.
    SaveSheet,
    SheetSavedTo,
    Count  // not an entry: the table's size
};

// Entries of SyncTextTable; the clock window shows the English member in both builds.
enum class SyncText {
    TavroPlayer,
    ExpressTime,
    TimeSyncTo,
    InsertCard,
    CantCreateFile,
    Count  // not an entry: the table's size
};

struct TextPair {
    const char* chinese;  // UTF-8
    const char* english;
};

inline constexpr int kTextTableSize = static_cast<int>(Text::Count);
inline constexpr int kSyncTextTableSize = static_cast<int>(SyncText::Count);
// Defined with their sizes left to the entries, so a missing or extra entry
// conflicts with these declarations and fails the build.
extern const TextPair TextTable[kTextTableSize];
extern const TextPair SyncTextTable[kSyncTextTableSize];

// The UTF-8 member of a TextTable entry in `language`.
const char* TextOf(Language language, Text entry);
// The clock window's text: always the English member.
const char* SyncTextOf(SyncText entry);

}  // namespace core
