// The ways a request may name a folder under the media root, each with the folder it names: one
// table, run both against the path resolution alone and through the listing endpoint.
#pragma once

namespace haldo::testing {

struct folderName {
  const char* sub;  // the "path" value as the endpoint receives it, after trimming
  const char* rel;  // the folder it names, "/" separators, "" for the root
};

inline constexpr folderName folderNames[] = {
    // The root itself (the handler trims white space, so a lone space arrives as "").
    {"", ""},
    {".", ""},
    {"/", ""},
    {"\\", ""},
    // The folder Movies, however it is written.
    {"Movies", "Movies"},
    {"/Movies", "Movies"},
    {"\\Movies", "Movies"},
    {"Movies/", "Movies"},
    {"Movies\\", "Movies"},
    {"Movies\\.", "Movies"},
    {"Movies/Sub/..", "Movies"},
    {"x/../Movies", "Movies"},
    {"Movies\\Sub", "Movies/Sub"},
    {"Movies/Sub", "Movies/Sub"},
    {"a/../b", "b"},
    // One leading separator goes; a network path loses it and is a folder under the root.
    {"//server/share", "server/share"},
    {"\\\\server\\share", "server/share"},
    {"//x", "x"},
    {"\\\\x", "x"},
    {"/\\x", "x"},
    {"\\/x", "x"},
    {"Films/../Films/Été", "Films/Été"},
};

// Names under the root that Windows would not open as written (a device, a drive or a stream, a
// name it shortens): refused as "invalid path" on every build, like a path outside the root.
inline constexpr const char* namesWindowsAlters[] = {
    // Reserved device names, alone or with an extension, in any case, at any depth.
    "CON", "con", "PRN", "AUX", "NUL", "nul.mkv", "Movies/NUL", "COM1", "com9", "COM1.mkv", "Movies/com1.txt",
    "LPT1", "lpt9.log", "COM\xC2\xB9", "com\xC2\xB2.mkv", "LPT\xC2\xB3", "CONIN$", "conout$",
    "NUL .txt", "Com1 .mkv",
    // A ":": drive-relative paths (not absolute, so they would be names under the root), streams.
    "C:Movies", "a/../c:", "\\??\\C:\\x", "Movies:secret", "a.mkv::$DATA", "Movies/Sub:x",
    // Trailing dots and spaces, which Windows drops.
    "Movies.", "Movies ", "Movies. .", "Movies/Sub.", "Movies./Sub", "Movies /Sub",
};

// Close to those, but plain names that Windows opens as written.
inline constexpr folderName namesLikeThem[] = {
    {"COM0", "COM0"}, {"LPT0", "LPT0"}, {"COM10", "COM10"}, {"com1x", "com1x"}, {"CONSOLE", "CONSOLE"},
    {"NULL", "NULL"}, {"AUX1.mkv", "AUX1.mkv"}, {"Movies/COM", "Movies/COM"}, {".hidden", ".hidden"},
    {" Movies", " Movies"}, {"Movies.d", "Movies.d"}, {"x.CON", "x.CON"}, {"COM\xC2\xB9\xC2\xB9", "COM\xC2\xB9\xC2\xB9"},
};

}  // namespace haldo::testing
