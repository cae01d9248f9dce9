/*
 * Fills a buffer from the system's preferred random generator, stopping at the first failure; a
 * zero length succeeds without a call.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>
#include <cstdio>

#include "platform/random.h"

namespace haldo::platform {

error randomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // ULONG has 32 bits, so a 5 GiB request takes two rounds: 4294967295 bytes, then 1073741825.
    const ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom: status 0x%08lx", static_cast<unsigned long>(status));
      return error(text, static_cast<int>(status));
    }
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace haldo::platform
