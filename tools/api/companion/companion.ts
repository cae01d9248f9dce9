// A companion written against types generated from docs/api/openapi.yaml (openapi-typescript) with the
// openapi-fetch client: the whole flow a companion goes through, and every error form, against a
// running agent. tests/e2e/test_ts_client.py generates the types, compiles this file with
// `tsc --strict` and runs it; it prints one line per step and exits 1 at the first surprise.
//
// Each reply's keys are held to the generated types twice: at compile time (the key lists below must
// name every property of the schema and nothing else) and at run time (the reply must carry exactly
// those keys, in that order). So a field renamed in the document fails the compilation, and a field
// renamed in the agent fails the run.
//
// It works on a new agent (it shows the refusals of an unpaired one, then pairs it) and on one that is
// paired already (it says so and goes on).
//
// Usage: node companion.js <agent base URL> [<qBittorrent URL> <user>]  (the password in QB_PASSWORD;
// with QB_KEY_URL and QB_API_KEY also the settings with an API key, for qBittorrent 5.2 and later)
// To run it by hand, from tools/api once scripts/setup.sh has installed its packages:
//   npm run companion -- http://127.0.0.1:19422
// which generates companion/haldo-api.d.ts from the document, compiles the companion to companion/out
// and runs it (add a qBittorrent Web UI address and user name for the qBittorrent steps).
import * as http from "node:http";
import createClient from "openapi-fetch";
import type { components, paths } from "./haldo-api.js";

type Schemas = components["schemas"];
type Host = Schemas["HostResponse"];

// The property names of T, all of them and no others, as a run-time list.
function keysOf<T>() {
  return <const K extends readonly (keyof T & string)[]>(
    ...keys: K & ([Exclude<keyof T, K[number]>] extends [never] ? unknown : { missing: Exclude<keyof T, K[number]> })
  ): readonly string[] => keys;
}

const KEYS = {
  health: keysOf<Schemas["HealthResponse"]>()("name", "version", "hostname", "pid", "started_at", "uptime_sec",
                                              "service_mode", "time_utc"),
  pairStart: keysOf<Schemas["PairStartResponse"]>()("code", "expires_at"),
  pairStatus: keysOf<Schemas["PairStatusResponse"]>()("active", "code", "expires_at", "seconds_left"),
  pairApprove: keysOf<Schemas["PairApproveResponse"]>()("paired", "paired_at"),
  pairInfo: keysOf<Schemas["PairInfoResponse"]>()("agent_id", "paired", "paired_at"),
  noCode: keysOf<Schemas["NoActivePairCode"]>()("error"),
  list: keysOf<Schemas["MediaListResponse"]>()("media_root", "path", "entries", "total_entries", "total_files",
                                               "total_bytes", "offset", "limit"),
  entry: keysOf<Schemas["MediaEntry"]>()("name", "relative", "size", "mod_time", "is_dir"),
  rescan: keysOf<Schemas["RescanResponse"]>()("started"),
  stats: keysOf<Schemas["StatsResponse"]>()("media_root", "last_scan_at", "scan_in_progress", "files_total",
                                            "bytes_total", "last_error"),
  host: keysOf<Host>()("hostname", "uptime_sec", "cpu", "memory", "disks", "process", "time_utc"),
  cpu: keysOf<Host["cpu"]>()("usage_pct"),
  memory: keysOf<Host["memory"]>()("total_mb", "used_mb", "usage_pct"),
  disk: keysOf<Host["disks"][number]>()("mount", "total_gb", "free_gb", "free_pct"),
  process: keysOf<Host["process"]>()("pid", "rss_mb", "goroutines"),
  // "api_key" comes only when a key is saved: replies without one are held to the list without it.
  qbSaved: keysOf<Schemas["QBSettingsResponse"]>()("enabled", "base_url", "username", "password", "api_key"),
  badConfig: keysOf<Schemas["BadConfig"]>()("error"),
  testOk: keysOf<Schemas["QBTestSuccess"]>()("ok"),
  testFailed: keysOf<Schemas["QBTestFailure"]>()("detail", "error", "ok"),
  summary: keysOf<Schemas["QBSummaryResponse"]>()("dl_kbps", "ul_kbps", "active", "paused", "total"),
  summaryFailed: keysOf<Schemas["QBSummaryFailure"]>()("detail", "error"),
};

class Surprise extends Error {}

function check(cond: boolean, what: string): asserts cond {
  if (!cond) throw new Surprise(what);
}

// The reply is a JSON object with exactly these keys, in this order (the agent writes records in field
// order and maps sorted by key). An error reply is typed as the union of the operation's error bodies,
// JSON objects and plain texts alike; this narrows it to the object.
function shape<T>(value: T, keys: readonly string[], what: string): Extract<NonNullable<T>, object> {
  check(value !== undefined && value !== null && typeof value === "object", `${what}: no JSON object: ${JSON.stringify(value)}`);
  const got = Object.keys(value);
  check(JSON.stringify(got) === JSON.stringify(keys), `${what}: keys ${JSON.stringify(got)}, expected ${JSON.stringify(keys)}`);
  return value as Extract<NonNullable<T>, object>;
}

// A refusal in plain text: the status, the Content-Type and the exact text with its line feed.
function plain(response: Response, error: unknown, status: number, text: string, what: string): void {
  check(response.status === status, `${what}: status ${response.status}, expected ${status}`);
  check(response.headers.get("content-type") === "text/plain; charset=utf-8", `${what}: Content-Type ${response.headers.get("content-type")}`);
  check(response.headers.get("x-content-type-options") === "nosniff", `${what}: no nosniff`);
  check(error === text + "\n", `${what}: body ${JSON.stringify(error)}`);
  console.log(`${what}: ${status} ${text}`);
}

// A refusal in JSON.
function json(response: Response, status: number, what: string): void {
  check(response.status === status, `${what}: status ${response.status}, expected ${status}`);
  check(response.headers.get("content-type") === "application/json", `${what}: Content-Type ${response.headers.get("content-type")}`);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Every call goes straight to the agent, never through a proxy. Node's fetch sends requests to the proxy
// of HTTP_PROXY / HTTPS_PROXY once started with NODE_USE_ENV_PROXY=1 or --use-env-proxy, and so do many
// HTTP libraries, 127.0.0.1 included unless NO_PROXY names it. The agent listens on loopback only, so
// this companion speaks HTTP to it through an http.Agent of its own, which no proxy setting reaches,
// and hands the reply back as a fetch Response.
const direct = new http.Agent();
async function directFetch(input: Request | string | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const body = request.body === null ? undefined : Buffer.from(await request.arrayBuffer());
  const headers: Record<string, string> = {};
  request.headers.forEach((value, name) => { headers[name] = value; });
  if (body !== undefined) headers["content-length"] = String(body.length);
  return new Promise((resolve, reject) => {
    const sent = http.request(request.url, { method: request.method, headers, agent: direct }, (reply) => {
      const chunks: Buffer[] = [];
      reply.on("data", (chunk: Buffer) => chunks.push(chunk));
      reply.on("error", reject);
      reply.on("end", () => {
        const replyHeaders = new Headers();
        for (const [name, value] of Object.entries(reply.headers)) {
          for (const v of [value ?? []].flat()) replyHeaders.append(name, v);
        }
        const status = reply.statusCode ?? 0;
        const empty = status === 204 || status === 304 || request.method === "HEAD";
        resolve(new Response(empty ? null : Buffer.concat(chunks), { status, statusText: reply.statusMessage, headers: replyHeaders }));
      });
    });
    sent.on("error", reject);
    sent.end(body);
  });
}

// A key list without the keys a reply leaves out when they have no value.
function withoutKey(keys: readonly string[]): readonly string[] {
  return keys.filter((k) => k !== "api_key");
}

async function main(argv: string[]): Promise<void> {
  const [base, qbURL, qbUser] = argv;
  check(base !== undefined, "usage: companion.js <agent base URL> [<qBittorrent URL> <user>]");
  const agent = createClient<paths>({ baseUrl: base, fetch: directFetch });

  // Health answers either way.
  {
    const { data } = await agent.GET("/health");
    const h = shape(data, KEYS.health, "health");
    check(h.name === "HALDOAgent" && h.uptime_sec >= 0, "health values");
    console.log(`health: ${h.name} ${h.version} pid ${h.pid} agent up ${h.uptime_sec} s, service ${h.service_mode}`);
  }
  const before = shape((await agent.GET("/pair/info")).data, KEYS.pairInfo, "pair info");
  if (before.paired) {
    // Paired already (the pairing belongs to the agent and survives restarts): nothing to do.
    check(before.paired_at !== "", "a paired agent tells since when");
    console.log(`paired already: agent ${before.agent_id} since ${before.paired_at}`);
  } else {
    // Unpaired: the gated routes refuse in plain text, approval without a code in JSON; then pair.
    check(before.paired_at === "", "an unpaired agent has no pairing time");
    {
      const { error, response } = await agent.GET("/stats");
      plain(response, error, 403, "pairing required", "stats unpaired");
    }
    {
      const { error, response } = await agent.POST("/pair/approve");
      json(response, 400, "approve without a code");
      check(shape(error, KEYS.noCode, "approve without a code").error === "no_active_pair_code", "no_active_pair_code");
      console.log("approve without a code: 400 no_active_pair_code");
    }
    const started = shape((await agent.POST("/pair/start")).data, KEYS.pairStart, "pair start");
    const status = shape((await agent.GET("/pair/status")).data, KEYS.pairStatus, "pair status");
    check(status.active && status.code === started.code && status.seconds_left > 0 && status.seconds_left <= 300,
          "pair status shows the code");
    const approved = shape((await agent.POST("/pair/approve")).data, KEYS.pairApprove, "pair approve");
    const info = shape((await agent.GET("/pair/info")).data, KEYS.pairInfo, "pair info");
    check(approved.paired && info.paired && info.paired_at === approved.paired_at, "paired");
    console.log(`paired: code ${started.code}, agent ${info.agent_id} since ${info.paired_at}`);
  }

  // Page through a folder, two entries at a time.
  {
    const names: string[] = [];
    let offset = 0;
    let totals = "";
    for (;;) {
      const { data } = await agent.GET("/media/list", { params: { query: { path: "Movies", limit: 2, offset } } });
      const page = shape(data, KEYS.list, "list");
      check(page.limit === 2 && page.offset === offset && page.entries.length <= 2, "page bounds");
      for (const e of page.entries) names.push(shape(e, KEYS.entry, "entry").relative + (e.is_dir ? "/" : ""));
      totals = `${page.total_entries} entries, ${page.total_files} files, ${page.total_bytes} bytes`;
      offset += page.entries.length;
      if (page.entries.length === 0 || offset >= page.total_entries) break;
    }
    console.log(`list Movies: ${names.join(" ")} (${totals})`);
    const outside = await agent.GET("/media/list", { params: { query: { path: ".." } } });
    plain(outside.response, outside.error, 400, "invalid path", "list ..");
    const missing = await agent.GET("/media/list", { params: { query: { path: "no such folder" } } });
    plain(missing.response, missing.error, 500, "media directory unavailable", "list a missing folder");
  }

  // Rescan and poll to the end: the scan is marked running before "started: true" comes back; once
  // /stats shows it no longer running, one more read carries its outcome.
  {
    const { data } = await agent.POST("/media/rescan");
    check(shape(data, KEYS.rescan, "rescan").started, "the rescan started");
    const deadline = Date.now() + 120_000;
    for (;;) {
      const s = shape((await agent.GET("/stats")).data, KEYS.stats, "stats");
      if (!s.scan_in_progress) break;
      check(Date.now() < deadline, "the scan did not end within 120 s");
      await sleep(100);
    }
    const s = shape((await agent.GET("/stats")).data, KEYS.stats, "stats");
    check(s.last_error === "" && s.last_scan_at !== "", `scan outcome: ${s.last_error}`);
    console.log(`scan: ${s.files_total} files, ${s.bytes_total} bytes at ${s.last_scan_at}`);
  }

  // Host figures.
  {
    const h = shape((await agent.GET("/host")).data, KEYS.host, "host");
    shape(h.cpu, KEYS.cpu, "host cpu");
    shape(h.memory, KEYS.memory, "host memory");
    shape(h.process, KEYS.process, "host process");
    for (const d of h.disks) shape(d, KEYS.disk, "host disk");
    const cpu = h.cpu.usage_pct === null ? "n/a" : `${h.cpu.usage_pct.toFixed(1)}%`;
    console.log(`host: computer up ${h.uptime_sec} s, cpu ${cpu}, memory ${h.memory.used_mb}/${h.memory.total_mb} MiB, ${h.disks.length} disks, agent pid ${h.process.pid}`);
  }

  // qBittorrent: both forms of a refused setting, then the real settings, a test and a summary, then a
  // wrong password.
  {
    const refused = await agent.POST("/integrations/qb/config", {
      body: { enabled: true, base_url: "127.0.0.1:8080", username: "u", password: "p" },
    });
    json(refused.response, 400, "settings without a scheme");
    check(shape(refused.error, KEYS.badConfig, "settings refused").error === "BAD_CONFIG", "BAD_CONFIG");
    console.log("settings without a scheme: 400 BAD_CONFIG");
    // A value of the wrong JSON type: the types forbid it, so the body is written by hand.
    const undecodable = await agent.POST("/integrations/qb/config", {
      body: { enabled: true },
      bodySerializer: () => '{"enabled": "true"}',
    });
    plain(undecodable.response, undecodable.error, 400, "bad request", "settings of the wrong type");
  }
  if (qbURL !== undefined && qbUser !== undefined) {
    const password = process.env.QB_PASSWORD ?? "";
    const saved = shape((await agent.POST("/integrations/qb/config", {
      body: { enabled: true, base_url: qbURL, username: qbUser, password },
    })).data, withoutKey(KEYS.qbSaved), "settings saved");
    check(saved.password === "***" && saved.base_url === qbURL, "settings saved, password masked");
    const test = (await agent.POST("/integrations/qb/test")).data;
    check(test !== undefined && test.ok, `qbittorrent test: ${JSON.stringify(test)}`);
    shape(test, KEYS.testOk, "test ok");
    const summary = shape((await agent.GET("/integrations/qb/summary")).data, KEYS.summary, "summary");
    check(summary.active === summary.total - summary.paused, "active = total - paused");
    console.log(`qbittorrent: login ok; ${summary.total} torrents, ${summary.active} active, ${summary.paused} paused, down ${summary.dl_kbps} KiB/s, up ${summary.ul_kbps} KiB/s`);

    await agent.POST("/integrations/qb/config", {
      body: { enabled: true, base_url: qbURL, username: qbUser, password: password + " not" },
    });
    const failed = (await agent.POST("/integrations/qb/test")).data;
    check(failed !== undefined && !failed.ok, "a wrong password fails the test");
    shape(failed, KEYS.testFailed, "test failed");
    console.log(`qbittorrent test with a wrong password: 200 ok false ${failed.error} (${failed.detail})`);
    const { error, response } = await agent.GET("/integrations/qb/summary");
    json(response, 400, "summary with a wrong password");
    const f = shape(error, KEYS.summaryFailed, "summary failed");
    console.log(`qbittorrent summary with a wrong password: 400 ${f.error} (${f.detail})`);
  }
  // An API key (qBittorrent 5.2 and later) in place of the user name and password: QB_API_KEY holds
  // the key and QB_KEY_URL the address of a Web UI that takes it.
  const keyURL = process.env.QB_KEY_URL, apiKey = process.env.QB_API_KEY;
  if (keyURL && apiKey) {
    const saved = shape((await agent.POST("/integrations/qb/config", {
      body: { enabled: true, base_url: keyURL, username: "", password: "", api_key: apiKey },
    })).data, KEYS.qbSaved, "settings with a key saved");
    check(saved.api_key === "***" && saved.password === "***", "the key is masked");
    const test = (await agent.POST("/integrations/qb/test")).data;
    check(test !== undefined && test.ok, `qbittorrent test with a key: ${JSON.stringify(test)}`);
    const summary = shape((await agent.GET("/integrations/qb/summary")).data, KEYS.summary, "summary with a key");
    console.log(`qbittorrent with an API key: login ok; ${summary.total} torrents, api_key ${saved.api_key}`);
  }

  // The replies no operation of this method or path makes, by plain requests (directFetch): another
  // method, an unknown path, and what a renderer or web view gets (its Origin, or a cross-site fetch).
  {
    const other = await directFetch(`${base}/health`, { method: "POST" });
    plain(other, await other.text(), 405, "method not allowed", "POST /health");
    const unknown = await directFetch(`${base}/nowhere`);
    plain(unknown, await unknown.text(), 404, "404 page not found", "GET /nowhere");
    const renderers: [string, Record<string, string>][] = [
      ["Origin file://", { Origin: "file://" }],
      ["Origin null", { Origin: "null" }],
      ["Origin app://.", { Origin: "app://." }],
      ["Origin http://tauri.localhost", { Origin: "http://tauri.localhost" }],
      ["Sec-Fetch-Site same-site", { "Sec-Fetch-Site": "same-site" }],
    ];
    for (const [what, headers] of renderers) {
      const r = await directFetch(`${base}/pair/info`, { headers });
      plain(r, await r.text(), 403, "forbidden", `GET /pair/info with ${what}`);
    }
  }
  console.log("companion: done");
}

main(process.argv.slice(2)).catch((e: unknown) => {
  console.error(e instanceof Surprise ? `surprise: ${e.message}` : e);
  process.exit(1);
});
