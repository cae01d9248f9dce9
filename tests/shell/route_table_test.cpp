// The route table the program builds from its groups: every endpoint present, in the lane it must
// wait in, behind the gates it must pass on the I/O thread before it is queued.
#include <gtest/gtest.h>

#include "api/router.h"
#include "shell/program.h"
#include "store/atomic_file.h"
#include "store/state_store.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

struct routeCase {
  const char* path;
  const char* method;  // the one it accepts
  workLane lane;       // none: answered at once, on the I/O thread
  bool paired;         // behind the pairing gate
};

// Each handler is only looked at as far as the router takes it: a queued route is left unrun.
const routeCase routes[] = {
    {"/health", "GET", workLane::none, false},
    {"/pair/start", "POST", workLane::none, false},
    {"/pair/status", "GET", workLane::none, false},
    {"/pair/approve", "POST", workLane::local, false},
    {"/pair/info", "GET", workLane::none, false},
    {"/media/list", "GET", workLane::media, true},
    {"/media/rescan", "POST", workLane::local, true},
    {"/stats", "GET", workLane::none, true},
    {"/host", "GET", workLane::local, true},
    {"/integrations/qb/config", "POST", workLane::local, true},
    {"/integrations/qb/test", "POST", workLane::network, true},
    {"/integrations/qb/summary", "GET", workLane::network, true},
};

httpResponse serve(const router& rt, const std::string& method, const std::string& path) {
  httpRequest r;
  r.method = method;
  r.path = path;
  httpResponse w;
  rt.serve(w, r);
  return w;
}

TEST(RouteTable, EveryEndpointWithItsLaneAndGates) {
  for (const bool paired : {false, true}) {
    testFolder dir;
    ASSERT_FALSE(writeStateFile(statePathIn(dir.path()), agentState{"abcdefghijklmnopqrstuv", paired, ""}));
    program p(programOptions{dir.path()});
    ASSERT_FALSE(p.ensureState());
    router rt;
    p.addRoutes(rt);
    for (const auto& c : routes) {
      SCOPED_TRACE(std::string(c.path) + (paired ? " paired" : " unpaired"));
      // A wrong method is refused by every endpoint, before any lane.
      const httpResponse wrong = serve(rt, std::string(c.method) == "GET" ? "POST" : "GET", c.path);
      EXPECT_EQ(wrong.status, 405);
      EXPECT_EQ(wrong.rest, nullptr);

      const httpResponse w = serve(rt, c.method, c.path);
      if (c.lane == workLane::none) {
        EXPECT_EQ(w.rest, nullptr);
        if (c.paired && !paired) EXPECT_EQ(w.status, 403);
        if (!c.paired || paired) EXPECT_NE(w.status, 403);
        continue;
      }
      if (c.paired && !paired) {
        // Refused on the I/O thread: never queued.
        EXPECT_EQ(w.status, 403);
        EXPECT_EQ(w.body, "pairing required\n");
        EXPECT_EQ(w.rest, nullptr);
        continue;
      }
      EXPECT_EQ(w.lane, c.lane);
      EXPECT_NE(w.rest, nullptr);
      EXPECT_EQ(w.body, "");  // nothing answered yet: the rest runs on a worker
    }
    EXPECT_EQ(serve(rt, "GET", "/nowhere").status, 404);
  }
}

}  // namespace
}  // namespace haldo
