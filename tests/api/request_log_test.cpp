#include "api/request_log.h"

#include <gtest/gtest.h>

namespace {

using haldo::escapeLogField;

TEST(RequestLog, NothingInAFieldCanBreakOrDisguiseTheLine) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/media/list", "/media/list"},
      {"/a\nGET /forged 127.0.0.1:1 200 1ms", "/a\\nGET /forged 127.0.0.1:1 200 1ms"},
      {std::string("/\r\t\x00\x1b\x7f", 6), "/\\r\\t\\x00\\x1b\\x7f"},
      {"/caf\xc3\xa9\\x", "/caf\xc3\xa9\\x"},                          // ordinary text stays
      {"/\xe2\x82\xac \xf0\x9f\x8e\xac", "/\xe2\x82\xac \xf0\x9f\x8e\xac"},  // euro sign, four-byte character
      // Line breaks of Unicode: NEL (U+0085), line and paragraph separators.
      {"/a\xc2\x85z", "/a\\xc2\\x85z"},
      {"/a\xe2\x80\xa8z\xe2\x80\xa9", "/a\\xe2\\x80\\xa8z\\xe2\\x80\\xa9"},
      // Other C1 controls.
      {"/\xc2\x80\xc2\x9f", "/\\xc2\\x80\\xc2\\x9f"},
      // Bidirectional controls, which reorder what a reader sees.
      {"/\xe2\x80\xaa\xe2\x80\xae", "/\\xe2\\x80\\xaa\\xe2\\x80\\xae"},
      {"/\xe2\x81\xa6\xe2\x81\xa9", "/\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"/\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "/\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
      // Their neighbours are ordinary characters.
      {"/\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "/\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Invalid UTF-8: stray continuation, bad lead bytes, overlong forms, a surrogate, a cut sequence.
      {"/\x80", "/\\x80"},
      {"/\xff\xfe", "/\\xff\\xfe"},
      {"/\xc0\xaf", "/\\xc0\\xaf"},
      {"/\xe0\x80\xaf", "/\\xe0\\x80\\xaf"},
      {"/\xed\xa0\x80", "/\\xed\\xa0\\x80"},
      {"/\xf4\x90\x80\x80", "/\\xf4\\x90\\x80\\x80"},
      {"/\xe2\x80", "/\\xe2\\x80"},
      {"/\xe2\x80z", "/\\xe2\\x80z"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLogField(c.in), c.out) << c.in;
}

TEST(RequestLog, ALongFieldIsCutWithAMarkerOfWhatWasCut) {
  const std::string atLimit(haldo::logFieldLimit, 'a');
  EXPECT_EQ(escapeLogField(atLimit), atLimit);
  EXPECT_EQ(escapeLogField(atLimit + "b"), atLimit + "...[1 bytes cut]");
  EXPECT_EQ(escapeLogField("/" + std::string(1 << 20, 'p')),
            "/" + std::string(haldo::logFieldLimit - 1, 'p') + "...[" + std::to_string((1 << 20) - 1023) +
                " bytes cut]");
  // The cut falls before a character that does not fit whole.
  const std::string euros = std::string(haldo::logFieldLimit - 1, 'a') + "\xe2\x82\xac\xe2\x82\xac";
  EXPECT_EQ(escapeLogField(euros), std::string(haldo::logFieldLimit - 1, 'a') + "...[6 bytes cut]");
  // A field of control bytes costs at most four times the limit.
  EXPECT_LE(escapeLogField(std::string(1 << 20, '\x01')).size(), 4 * haldo::logFieldLimit + 32);
}

}  // namespace
