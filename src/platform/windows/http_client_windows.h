// The WinHTTP calls the HTTP client makes, gathered in one table so that a test can put a recording
// layer between the client and WinHTTP and see every option it sets (the real values cannot be seen
// from outside: wine has no automatic logon, no machine proxy and no revocation checks) and every
// step of its asynchronous requests with their completions.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>

#include "platform/http_client.h"

namespace haldo::platform::win {

struct winhttpCalls {
  decltype(&::WinHttpOpen) open = ::WinHttpOpen;
  decltype(&::WinHttpConnect) connect = ::WinHttpConnect;
  decltype(&::WinHttpOpenRequest) openRequest = ::WinHttpOpenRequest;
  decltype(&::WinHttpSetOption) setOption = ::WinHttpSetOption;
  decltype(&::WinHttpSetTimeouts) setTimeouts = ::WinHttpSetTimeouts;
  decltype(&::WinHttpSendRequest) sendRequest = ::WinHttpSendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse = ::WinHttpReceiveResponse;
  decltype(&::WinHttpQueryHeaders) queryHeaders = ::WinHttpQueryHeaders;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = ::WinHttpQueryDataAvailable;
  decltype(&::WinHttpReadData) readData = ::WinHttpReadData;
  decltype(&::WinHttpCloseHandle) closeHandle = ::WinHttpCloseHandle;
  decltype(&::WinHttpSetStatusCallback) setStatusCallback = ::WinHttpSetStatusCallback;
};

// TLS 1.3's protocol flag, which older SDK headers lack.
inline constexpr DWORD secureProtocolTls13 = 0x00002000;

// The client of newHttpClient, making its WinHTTP calls through `calls`.
std::unique_ptr<httpClient> newWinhttpClient(std::chrono::milliseconds timeout, const winhttpCalls& calls);

}  // namespace haldo::platform::win
