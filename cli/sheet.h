#pragma once
// `tavro events --sheet FILE.jpg|.png`: one picture of the events, a tile an
// event in time order (its peak frame, the moving region outlined, its time
// and length under it) below a title row. Text is drawn with FreeType from
// the font fontconfig offers for Chinese (so any name shows), pictures are
// encoded by FFmpeg: the tool stays without Qt.

#include "core/files.h"
#include "core/motion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct SheetTile {
    std::uint32_t slot = 0;  // the frame shown
    core::PixelRect box;  // the moving region, in that picture's pixels; empty for none
    int width = 0, height = 0;  // that picture's size, which `box` is of
    std::string caption;  // UTF-8
};

// One tile an event, in the events' order: the peak frame with its region,
// captioned "3  09:02:14  12 s", then the event's label where `labels` (one
// an event, or none) has one, and "stayed changed" or "as before" where
// `lasting` (likewise) knows.
std::vector<SheetTile> EventTiles(const std::vector<core::FrameRecord>& records, const std::vector<core::Event>& events,
    const std::vector<std::optional<bool>>& lasting, const std::vector<std::string>& labels = {});

// Tiles of this size at most; more than kSheetWideAfter events get half of
// it, two rows of captions fewer.
inline constexpr int kSheetTileWidth = 320, kSheetTileHeight = 240;
inline constexpr std::size_t kSheetWideAfter = 50;

// How the tiles lie: columns and the tile's size.
struct SheetLayout {
    int columns = 1, rows = 0, tileWidth = kSheetTileWidth, tileHeight = kSheetTileHeight;
    int width = 0, height = 0;  // the whole sheet's
};
SheetLayout LayOutSheet(std::size_t tiles);

// True for a name ending in .jpg, .jpeg or .png, in any case.
bool SheetFormatKnown(const std::string& path);

// Writes the sheet to `path` (under a temporary name, renamed when whole;
// never through a link), reading each tile's frame from the recording open
// as `handle`; an empty text on success, the reason otherwise.
std::string WriteSheet(
    core::FileHandle handle, const std::string& path, const std::string& title, const std::vector<SheetTile>& tiles);

}  // namespace cli
