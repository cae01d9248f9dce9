// GET /media/list: one page of one folder under the media root; POST /media/rescan starts the
// background scan; GET /stats reports the last outcome.
#include "api/reply.h"
#include "media/media_list_answer.h"
#include "media/stats_reply.h"
#include "shell/program.h"

namespace haldo {

void program::handleMediaList(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, isPaired())) return;
  auto cfg = getConfig();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);
  // The query goes on undecoded; the answer carries its own status, and for anything but 200 its
  // error text replaces the page.
  const mediaListAnswer answer = answerMediaList(*cfg, r.rawQuery);
  if (answer.status != 200) return writeError(w, answer.error, answer.status);
  writeJSON(w, 200, toJSON(answer.reply));
}

void program::handleMediaRescan(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, isPaired())) return;
  // An error converts to true, so this branch is the failure. Checking here gives the caller a 500
  // at once, since the scan fetches the configuration for itself through getConfig.
  if (ensureConfig()) return writeError(w, "media config unavailable", 500);
  const bool started = startScan();
  // A scan that was not started is still a 200; only the flag tells the caller.
  writeJSON(w, 200, json::value::map({{"started", started}}));
}

void program::handleStats(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, isPaired())) return;
  auto cfg = getConfig();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);
  // The figures come from the scanner but the media root from the present configuration, so the
  // two need not belong together.
  const scanOutcome outcome = scanner_.outcome();
  writeJSON(w, 200, statsReply(cfg->MediaRoot, outcome, scanner_.running()));
}

}  // namespace haldo
