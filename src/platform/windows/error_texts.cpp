/*
 * Maps a fixed set of Windows Sockets error numbers to English sentences through one switch, with
 * no state and no system call, so a number reads the same whatever the system's language.
 */
#include "platform/windows/error_texts.h"

namespace haldo::platform::win {

// The result points to a string literal that lives as long as the program, so callers must not
// free it. 10048 gives the sentence about one usage of each socket address.
const char* builtInErrorText(DWORD code) {
  switch (code) {
    case 10004: return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
    case 10013: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case 10024: return "Too many open sockets.";
    case 10048: return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case 10049: return "The requested address is not valid in its context.";
    case 10050: return "A socket operation encountered a dead network.";
    case 10051: return "A socket operation was attempted to an unreachable network.";
    case 10053: return "An established connection was aborted by the software in your host machine.";
    case 10054: return "An existing connection was forcibly closed by the remote host.";
    case 10055:
      return "An operation on a socket could not be performed because the system lacked sufficient buffer space "
             "or because a queue was full.";
    case 10060:
      return "A connection attempt failed because the connected party did not properly respond after a period of "
             "time, or established connection failed because connected host has failed to respond.";
    case 10061: return "No connection could be made because the target machine actively refused it.";
    case 10065: return "A socket operation was attempted to an unreachable host.";
    case 11001: return "No such host is known.";
    case 11002: return "This is usually a temporary error during hostname resolution.";
    // Numbers that fall between the listed ones, such as 10052, end here too, so test for null
    // before building a std::string from the result.
    default: return nullptr;
  }
}

}  // namespace haldo::platform::win
