/*
 * Turns a WinHTTP error number into an error value whose text holds both words and the number. The
 * fixed wording in knownText comes first, and win::errorText answers for the rest.
 */
#include "platform/windows/http_client_errors.h"

#include <winhttp.h>

#include <string>

#include "platform/windows/wide.h"

namespace haldo::platform {

namespace {

constexpr DWORD wsaTimedOut = 10060;  // WSAETIMEDOUT: wine reports a waited-out reply this way

// Null sends winhttpError on to win::errorText. The two time-out codes share one wording, so only
// the number in the final text tells them apart.
const char* knownText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case wsaTimedOut:
      return "the operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL scheme could not be recognized";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "a connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate is invalid or not trusted";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "a secure channel could not be set up";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate was issued by an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate names another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed";
    default:
      return nullptr;
  }
}

}  // namespace

error winhttpError(DWORD code) {
  const std::string number = "winapi error #" + std::to_string(code);
  std::string text = knownText(code) ? std::string(knownText(code)) : win::errorText(code);
  // A text that already holds the number is left alone, so it does not appear twice. Code 12002
  // has fixed words without it and becomes "the operation timed out (winapi error #12002)".
  if (text.find(number) == std::string::npos) text += " (" + number + ")";
  return error(std::move(text), static_cast<int>(code));
}

}  // namespace haldo::platform
