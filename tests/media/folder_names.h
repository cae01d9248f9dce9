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
    // A drive-relative path is not absolute: it names a folder under the root.
    {"C:Movies", "C:Movies"},
    {"a/../c:", "c:"},
    {"Films/../Films/Été", "Films/Été"},
    // A device prefix after the one stripped separator is just names under the root.
    {"\\??\\C:\\x", "?\?/C:/x"},
};

}  // namespace haldo::testing
