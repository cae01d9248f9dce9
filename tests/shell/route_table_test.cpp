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

// Each route is only looked at as far as the router takes it: no handler is run.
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

struct found {
  httpResponse w;
  routeStep step;
};

found serve(const router& rt, const std::string& method, const std::string& path) {
  httpRequest r;
  r.method = method;
  r.path = path;
  found f;
  f.step = rt.find(f.w, r);
  return f;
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
      const found wrong = serve(rt, std::string(c.method) == "GET" ? "POST" : "GET", c.path);
      EXPECT_EQ(wrong.w.status, 405);
      EXPECT_FALSE(wrong.step.found());

      const found f = serve(rt, c.method, c.path);
      const httpResponse& w = f.w;
      if (c.paired && !paired) {
        // Refused on the I/O thread: never queued.
        EXPECT_EQ(w.status, 403);
        EXPECT_EQ(w.body, "pairing required\n");
        EXPECT_FALSE(f.step.found());
        continue;
      }
      EXPECT_EQ(f.step.lane, c.lane);
      EXPECT_TRUE(f.step.found());
      EXPECT_EQ(w.body, "");  // nothing answered yet: the handler runs where the server puts it
    }
    EXPECT_EQ(serve(rt, "GET", "/nowhere").w.status, 404);
  }
}

}  // namespace
}  // namespace haldo
