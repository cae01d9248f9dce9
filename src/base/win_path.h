// Windows path rules as pure text operations: the same results on every build host, never touching
// the disk and needing no character tables (names are compared letter by letter in ASCII only, as
// the rules themselves do). Backslash and forward slash both count as separators; results use
// backslashes. Comparing paths without regard to case is media/path_compare.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace haldo::winpath {

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the volume at the start of `path`: "C:" (2), a network share "\\host\share", a device
// "\\.\name" / "\\?\name" / "\??\name" (the element after the prefix belongs to the volume), or 0.
std::size_t volumeNameLen(std::string_view path);

// True for "\\..." and for a drive or "\??\" volume followed by a separator. "\x" (rooted, no
// drive) and "C:x" (drive-relative) are not absolute.
bool isAbs(std::string_view path);

// The shortest equivalent text: forward slashes become backslashes, runs of separators become one,
// "." elements go, ".." removes the element before it (never past the root), a trailing separator
// goes unless it is the root's, and "" becomes ".". A relative result is never turned into a drive
// or device path ("a\..\c:" gives ".\c:").
std::string cleanPath(std::string_view path);

// `a` and `b` joined with one backslash (none after a separator or a ":"), then cleaned. An empty
// element is left out; two empty elements give "".
std::string joinPath(std::string_view a, std::string_view b);

// The last element of `path`, trailing separators and the volume left out; a lone backslash
// for a path of separators only, "." for "".
std::string baseName(std::string_view path);

// True when Windows' path handling would not take the element `name` as that plain name in its
// folder: a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9, and
// COM or LPT with a superscript 1, 2 or 3), in any letter case, alone or before an extension and
// with spaces before the dot ("com1.mkv", "NUL .txt"), which opens the device wherever it stands;
// a name holding ":" (a drive, or a stream of a file); a name ending in a dot or a space, which
// Windows drops ("Movies." opens "Movies").
bool isReservedName(std::string_view name);

}  // namespace haldo::winpath
