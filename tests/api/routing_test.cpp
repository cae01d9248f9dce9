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
    rt.add({"/health", "GET", haldo::workLane::none, false, false, [this](httpResponse& w, const httpRequest& r) {
              calls.push_back(r.method + " " + r.path);
              w.body = "ok";
            }});
  }
  httpResponse serve(const std::string& method, const std::string& target, haldo::headerList headers = {}) {
    httpRequest r;
    r.method = method;
    r.headers = std::move(headers);
    auto t = haldo::parseRequestTarget(target);
    r.path = t->path;
    r.rawQuery = t->rawQuery;
    httpResponse w;
    rt.serve(w, r);
    return w;
  }
};

TEST_F(routerFixture, ExactPathsOnlyEachWithItsMethod) {
  EXPECT_EQ(serve("GET", "/health").body, "ok");
  for (const char* method : {"POST", "HEAD", "DELETE", "BREW", "get"}) {
    const auto w = serve(method, "/health");
    EXPECT_EQ(w.status, 405) << method;
    EXPECT_EQ(w.header("Allow"), "GET") << method;
  }
  EXPECT_EQ(serve("GET", "/health?x=1").body, "ok");
  EXPECT_EQ(calls.back(), "GET /health");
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

// The one gate, for every lane: the agent's own request, then the method, then the pairing, each
// refused where the router is called; a route that may block is handed over with its lane, unrun, only
// once every check has passed, so a refused request never waits for a worker.
TEST_F(routerFixture, TheGateRunsOnceBeforeAnyLane) {
  bool paired = false;
  rt.setGates({[&paired] { return paired; }, "HALDOAgent"});
  rt.add({"/slow", "POST", haldo::workLane::network, true, true, [this](httpResponse& w, const httpRequest&) {
            calls.push_back("slow");
            w.body = "slow";
          }});
  rt.add({"/open", "GET", haldo::workLane::local, false, false, [](httpResponse&, const httpRequest&) {}});
  const haldo::headerList own{{"User-Agent", "HALDOAgent"}};
  const haldo::headerList other{{"User-Agent", "curl/8"}};
  struct {
    const char* method;
    const char* path;
    haldo::headerList headers;
    bool pairedNow;
    int status;                // 200: handed over
    haldo::workLane lane;
  } cases[] = {
      {"GET", "/slow", own, true, 508, haldo::workLane::none},       // its own request, before the method
      {"POST", "/slow", own, false, 508, haldo::workLane::none},     // and before the pairing
      {"GET", "/slow", other, false, 405, haldo::workLane::none},    // the method before the pairing
      {"POST", "/slow", other, false, 403, haldo::workLane::none},
      {"POST", "/slow", {}, true, 200, haldo::workLane::network},
      {"GET", "/open", own, false, 200, haldo::workLane::local},     // a route that refuses no one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.pairedNow ? " paired" : ""));
    paired = c.pairedNow;
    httpRequest r;
    r.method = c.method;
    r.path = c.path;
    r.headers = c.headers;
    httpResponse w;
    const haldo::routeStep step = rt.find(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(step.handler != nullptr, c.status == 200);
    EXPECT_EQ(step.lane, c.lane);
  }
  EXPECT_TRUE(calls.empty()) << "find runs no handler";
  // A route that needs a pairing refuses everyone when the router was given no way to know it.
  haldo::router bare;
  bare.add({"/p", "GET", haldo::workLane::none, true, false, [](httpResponse&, const httpRequest&) {}});
  httpRequest r;
  r.method = "GET";
  r.path = "/p";
  httpResponse w;
  EXPECT_EQ(bare.find(w, r).handler, nullptr);
  EXPECT_EQ(w.status, 403);
}

}  // namespace
