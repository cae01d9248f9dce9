// Counting the elements of a JSON array of objects as the text arrives, piece by piece, without
// keeping it: the memory used stays small and fixed however long the array is.
//
// The outcome is the one decodeFirstValueList (json/json_read.h) gives for the same text with records
// of one string field, read the same way: the first value counts and nothing after it is read; a
// leading byte-order mark and a text without a value are refused; the nesting limit is the shared
// reader's; a key names the field exactly or, failing that, without regard to letter case (asked of
// the shared binder itself); a later duplicate overrides an earlier one; null leaves the field as it
// is, a null element is an element with an empty field and a null array an empty list; a value of
// the wrong type fails with the binder's own text; bytes that are not valid UTF-8 read as U+FFFD. A
// text that is not JSON fails with the parser's description of the fault, before any type error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace haldo::json {

struct listCount {
  std::int64_t elements = 0;  // elements of the array
  std::int64_t matching = 0;  // elements whose field holds one of the counted values
};

class objectListCounter {
 public:
  // `field`: the string field looked at in each element; `values`: the values counted as matching.
  objectListCounter(std::string field, std::vector<std::string> values);
  ~objectListCounter();
  objectListCounter(const objectListCounter&) = delete;
  objectListCounter& operator=(const objectListCounter&) = delete;

  // Reads the next piece of the text. False when no more is needed: the first value is complete, or
  // the text already cannot be JSON. Never throws.
  bool feed(std::string_view piece);

  // Ends the text and gives the counts, or the error reading it.
  result<listCount> finish();

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace haldo::json
