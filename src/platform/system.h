// Process-level facilities of the platform layer: the data folder, host name, process id, thread
// count, console set-up, local time and the stop signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace haldo::platform {

// C:\ProgramData\HALDO on Windows; $HALDO_DATA_DIR (default /var/lib/haldo) on the POSIX stand-in.
std::string dataDir();

// The folder used as the default media root on this platform (C:\HALDOMedia on Windows).
std::string defaultMediaRoot();

// Physical DNS host name; "" when it cannot be read.
std::string hostName();

// The names this computer goes by on the network, each as the system gives it: the host name (and
// on Windows its NetBIOS name and its fully qualified DNS name). Empty entries are left out.
std::vector<std::string> ownHostNames();

std::int64_t processId();

// Number of live threads of this process (at least 1).
int liveThreadCount();

// Lets the process hold as many connections as the system allows (POSIX: the soft limit of open
// files goes up to the hard one; Windows has no such limit).
void raiseOpenFileLimit();

// The number of files and sockets the process may hold open now; 0 when the platform sets no such
// limit (Windows: sockets are bounded only by memory).
std::size_t openFileLimit();

// Makes the libraries this process loads by name come from the system folder only (Windows:
// System32; the DLLs agent.exe delay-loads, which are not KnownDLLs, are loaded from there too, never
// from beside agent.exe). Call first thing in main. Nothing on the POSIX stand-in.
void restrictLibrarySearch();

// Standard output and error write bytes unchanged (no "\r\n" translation on Windows).
void prepareConsole();

// Writes bytes to standard output / standard error, unbuffered.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

struct localDateTime {
  int year, month, day, hour, minute, second;
};
localDateTime toLocalTime(std::chrono::system_clock::time_point t);

// Installs the stop-request handlers (SIGINT/SIGTERM; Ctrl+C, Ctrl+Break, close, log-off, shutdown
// console events on Windows). Call once, early. Later requests stay absorbed.
void installStopHandlers();
// Blocks until the first stop request arrives (one pending request is remembered).
void waitForStopRequest();

}  // namespace haldo::platform

namespace haldo::platform {

// The system's message for an error code from a socket or system call (strerror on POSIX; on
// Windows the US-English text followed by " (winapi error #<code>)", so that the number an admin
// can look up stays beside the words).
std::string systemErrorText(int code);

// Holds, for the life of the process, the one claim per computer to run the agent (the service or
// a console copy; Windows: a Global\ named mutex). Fails with a message saying so when another copy
// holds it. A claim that an account other than the system, the administrators or this process's own
// user made (a squatter keeping the service off) is not honoured. The POSIX stand-in never refuses.
error claimSingleInstance();

// Writes one error entry with `text` to the system's log of applications (Windows: the Application
// event log, source "HALDOAgent"), for failures an admin must see although the agent's own log may
// not have them: a failed start, a log file that cannot be used. Never for a request. Best effort;
// nothing on the POSIX stand-in.
void reportErrorEvent(const std::string& text);

// Socket options for the listening socket: SO_EXCLUSIVEADDRUSE on Windows (a second instance then
// fails to bind), SO_REUSEADDR on POSIX (restarts are not held up by TIME_WAIT).
void configureListener(std::uintptr_t nativeSocket);

}  // namespace haldo::platform
