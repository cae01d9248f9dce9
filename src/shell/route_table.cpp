#include "shell/route_table.h"

#include "qb/qb_settings.h"

namespace haldo {

namespace {

template <class G>
handlerFunc of(G* group, void (G::*handler)(httpResponse&, const httpRequest&)) {
  return [group, handler](httpResponse& w, const httpRequest& r) { (group->*handler)(w, r); };
}

}  // namespace

std::vector<route> routeTable(const endpointGroups& g) {
  constexpr bool paired = true;
  constexpr bool open = false;
  constexpr bool refusesOwn = true;
  std::vector<route> t;
  // Answers from memory run where the server reads (lane none). Work that waits on this computer (a
  // state or config file, the host's probes) goes to the local lane, folder listings (seconds on a
  // large folder) to the media lane, and calls to the qBittorrent peer to the network lane. The
  // qBittorrent routes refuse the agent's own requests, so that a Web UI address leading back here
  // fails the agent's login at once instead of chaining requests.
  if (auto* s = g.status) {
    t.push_back({"/health", "GET", workLane::none, open, false, of(s, &statusEndpoints::handleHealth)});
  }
  if (auto* p = g.pairing) {
    t.push_back({"/pair/start", "POST", workLane::none, open, false, of(p, &pairEndpoints::handlePairStart)});
    t.push_back({"/pair/status", "GET", workLane::none, open, false, of(p, &pairEndpoints::handlePairStatus)});
    t.push_back({"/pair/approve", "POST", workLane::local, open, false, of(p, &pairEndpoints::handlePairApprove)});
    t.push_back({"/pair/info", "GET", workLane::none, open, false, of(p, &pairEndpoints::handlePairInfo)});
    t.push_back({"/pair/revoke", "POST", workLane::local, paired, false, of(p, &pairEndpoints::handlePairRevoke)});
  }
  if (auto* m = g.media) {
    t.push_back({"/media/list", "GET", workLane::media, paired, false, nullptr,
                 [m](httpResponse& w, const httpRequest& r, std::function<void()> send) {
                   m->handleMediaList(w, r, std::move(send));
                 }});
    t.push_back({"/media/rescan", "POST", workLane::local, paired, false, of(m, &mediaEndpoints::handleMediaRescan)});
    t.push_back({"/stats", "GET", workLane::none, paired, false, of(m, &mediaEndpoints::handleStats)});
  }
  if (auto* h = g.host) {
    t.push_back({"/host", "GET", workLane::local, paired, false, of(h, &hostEndpoints::handleHost)});
  }
  if (auto* q = g.qb) {
    t.push_back({"/integrations/qb/config", "POST", workLane::local, paired, refusesOwn,
                 of(q, &qbEndpoints::handleQBConfig)});
    t.push_back({"/integrations/qb/test", "POST", workLane::network, paired, refusesOwn,
                 of(q, &qbEndpoints::handleQBTest)});
    t.push_back({"/integrations/qb/summary", "GET", workLane::network, paired, refusesOwn,
                 of(q, &qbEndpoints::handleQBSummary)});
  }
  return t;
}

void addRoutes(router& rt, const endpointGroups& groups, stateStore& states) {
  rt.setGates({[&states] { return states.isPaired(); }, std::string(qbAgentUserAgent)});
  rt.add(routeTable(groups));
}

}  // namespace haldo
