// Exact-path routing for every method. A path that is not in canonical form is redirected (301) to
// its canonical form with the query kept; an unknown path gets the stock 404.
#pragma once

#include <string>
#include <unordered_map>

#include "api/http_types.h"

namespace haldo {

class router {
 public:
  // `mayBlock` marks handlers that may wait on disk or network; the server runs those off its I/O
  // threads. The others answer from memory and run inline.
  void handle(std::string path, handlerFunc handler, bool mayBlock);

  void serve(httpResponse& w, const httpRequest& r) const;

  // Whether serving this request may block.
  bool mayBlock(const httpRequest& r) const;

 private:
  struct route {
    handlerFunc handler;
    bool mayBlock;
  };
  std::unordered_map<std::string, route> routes_;
};

// The stock replies of the router.
void writeNotFound(httpResponse& w);
void writeRedirect(httpResponse& w, const httpRequest& r, const std::string& location, int status);

}  // namespace haldo
