/*
 * Follows a request target from raw text to response: parseRequestTarget splits and decodes it,
 * cleanPath normalises a path, and the router answers with a handler's result, a redirect or a
 * 404. The first two tests check the text steps on their own; the fixture then chains parsing and
 * routing through serve and records handler runs in calls. That record lets a test show that a
 * handler did not run, as after a redirect or before a blocking route reaches its lane.
 */
#include <gtest/gtest.h>

#include "api/request_target.h"
#include "api/router.h"

namespace {

using haldo::httpRequest;
using haldo::httpResponse;

TEST(RequestTarget, SplitsAndDecodes) {
  struct {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/health", true, "/health", ""},
      {"/health?x=1", true, "/health", "x=1"},
      {"/media/list?path=Movies&limit=50", true, "/media/list", "path=Movies&limit=50"},
      {"/a%20b", true, "/a b", ""},
      {"/a%2Fb", true, "/a/b", ""},
      {"/a+b", true, "/a+b", ""},
      {"/%e2%82%ac", true, "/\xe2\x82\xac", ""},
      {"/a%zz", false, "", ""},
      {"/a%2", false, "", ""},
      {"/a%", false, "", ""},
      {"http://127.0.0.1:19422/health?y", true, "/health", "y"},
      {"http://127.0.0.1:19422", true, "/", ""},
      {"*", false, "", ""},
      {"health", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto t = haldo::parseRequestTarget(c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    // A refused target has no value to dereference, so the path and query columns of those rows
    // are only fillers.
    if (!t) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

TEST(RequestTarget, CleanPath) {
  struct {
    const char* in;
    // A trailing slash survives cleaning, but a trailing dot segment leaves none: /a//b/// becomes
    // /a/b/, while /a/./b/. becomes /a/b. Climbing above the root stops at the root, so /../health
    // is /health.
    const char* out;
  } cases[] = {
      {"/health", "/health"},     {"//health", "/health"},   {"/health/", "/health/"},
      {"/./health", "/health"},   {"/a/../health", "/health"}, {"/../health", "/health"},
      {"/a//b///", "/a/b/"},      {"", "/"},                 {"/", "/"},
      {"/..", "/"},               {"/a/..", "/"},            {"/a/../", "/"},
      {"health", "/health"},      {"/a/./b/.", "/a/b"},      {"/a/b/..//", "/a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(haldo::cleanPath(c.in), c.out) << c.in;
}

struct routerFixture : ::testing::Test {
  haldo::router rt;
  std::vector<std::string> calls;
  routerFixture() {
    rt.handle("/health", [this](httpResponse& w, const httpRequest& r) {
      calls.push_back(r.method + " " + r.path);
      w.body = "ok";
    });
  }
  // Uses the real parser, so r.path arrives decoded and r.rawQuery does not. The target has to be
  // one the parser accepts, because t is dereferenced straight away.
  httpResponse serve(const std::string& method, const std::string& target) {
    httpRequest r;
    r.method = method;
    auto t = haldo::parseRequestTarget(target);
    r.path = t->path;
    r.rawQuery = t->rawQuery;
    httpResponse w;
    rt.serve(w, r);
    return w;
  }
};

TEST_F(routerFixture, ExactPathsOnlyForEveryMethod) {
  for (const char* method : {"GET", "POST", "HEAD", "DELETE", "BREW"}) {
    EXPECT_EQ(serve(method, "/health").body, "ok") << method;
  }
  EXPECT_EQ(serve("GET", "/health?x=1").body, "ok");
  EXPECT_EQ(calls.back(), "GET /health");
  // Matching is exact and case-sensitive. /health/ is already in canonical form, so it gets a 404
  // and not a redirect to /health.
  for (const char* target : {"/health/", "/Health", "/healthz", "/", "/health/x"}) {
    auto w = serve("GET", target);
    EXPECT_EQ(w.status, 404) << target;
    EXPECT_EQ(w.body, "404 page not found\n");
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
  }
}

// The path /a%20b//c is decoded to /a b//c, cleaned to /a b/c and encoded again for Location,
// whereas the query is carried over as written. //nowhere/ redirects although no route exists for
// it, so the redirect does not depend on a match.
TEST_F(routerFixture, NonCanonicalPathsRedirectWithQueryKept) {
  struct {
    const char* target;
    const char* location;
  } cases[] = {
      {"//health", "/health"},
      {"/./health", "/health"},
      {"/x/../health?x=1&y=%20", "/health?x=1&y=%20"},
      {"//nowhere/", "/nowhere/"},
      {"/a%20b//c", "/a%20b/c"},
  };
  for (const auto& c : cases) {
    auto w = serve("GET", c.target);
    EXPECT_EQ(w.status, 301) << c.target;
    EXPECT_EQ(w.header("Location"), c.location) << c.target;
    EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8");
    // The & in x=1&y=%20 is escaped inside the link but stays bare in the Location header.
    EXPECT_EQ(w.body, std::string("<a href=\"") + haldo::htmlEscape(c.location) + "\">Moved Permanently</a>.\n\n");
  }
  auto post = serve("POST", "//health");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.header("Content-Type"), "");
  EXPECT_TRUE(calls.empty());
}

// A route that may block runs its gate where the router is called and hands the handler to its lane
// only when the gate passes: a refused request never waits for a worker.
TEST_F(routerFixture, ABlockingRouteRunsItsGateFirstAndHandsTheRestToItsLane) {
  int gated = 0;
  rt.handle("/slow", [this](httpResponse& w, const httpRequest&) {
    calls.push_back("slow");
    w.body = "slow";
  }, haldo::workLane::network, [&gated](httpResponse& w, const httpRequest& r) {
    ++gated;
    if (r.method == "GET") return true;
    w.status = 405;
    return false;
  });
  // The gate's own 405 is the final answer here: a null rest and the lane none tell the caller
  // that nothing is left to run.
  auto refused = serve("POST", "/slow");
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.rest, nullptr);
  EXPECT_EQ(refused.lane, haldo::workLane::none);
  auto passed = serve("GET", "/slow");
  // One run for the refused POST and one for the GET, so the gate is consulted on both calls.
  EXPECT_EQ(gated, 2);
  ASSERT_NE(passed.rest, nullptr);
  EXPECT_EQ(passed.lane, haldo::workLane::network);
  EXPECT_TRUE(calls.empty()) << "the handler itself runs on the lane, not here";
  // A blank request is enough because the /slow handler ignores that argument; calling rest by
  // hand plays the part of the lane.
  httpRequest r;
  (*passed.rest)(passed, r);
  EXPECT_EQ(passed.body, "slow");
  // A route that answers from memory runs where it is called.
  EXPECT_EQ(serve("GET", "/health").rest, nullptr);
}

}  // namespace
