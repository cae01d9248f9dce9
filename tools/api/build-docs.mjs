// Builds the HTML documentation of docs/api/openapi.yaml as one self-contained file: Redocly CLI's
// build-docs renders the operations, and the Redoc script it would load from a CDN at view time is put
// inline from the installed redoc package (the same version build-docs asks for), with no web font. So
// the page needs no network when it is opened.
//
// Usage (from tools/api): node build-docs.mjs <output.html>   (tests/e2e/test_api_docs.py runs it)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error("usage: node build-docs.mjs <output.html>");
  process.exit(2);
}
const scratch = mkdtempSync(join(tmpdir(), "haldo-docs-"));
try {
  const page = join(scratch, "page.html");
  execFileSync(join(here, "node_modules", ".bin", "redocly"),
               ["build-docs", join(here, "..", "..", "docs", "api", "openapi.yaml"), "--disableGoogleFont", "-o", page],
               { cwd: here, stdio: ["ignore", "ignore", "inherit"],
                 env: { ...process.env, REDOCLY_TELEMETRY: "off", REDOCLY_SUPPRESS_UPDATE_NOTICE: "true" } });
  const html = readFileSync(page, "utf8");
  const version = JSON.parse(readFileSync(join(here, "node_modules", "redoc", "package.json"), "utf8")).version;
  const tags = html.match(/<script src="https:\/\/[^"]*\/redoc\.standalone\.js"><\/script>/g) ?? [];
  if (tags.length !== 1 || !tags[0].includes(`/v${version}/`)) {
    throw new Error(`expected one Redoc ${version} script tag in build-docs' page, found ${JSON.stringify(tags)}`);
  }
  // "</script" inside the script would end the element early; "<\/script" reads the same in JavaScript.
  const bundle = readFileSync(join(here, "node_modules", "redoc", "bundles", "redoc.standalone.js"), "utf8")
    .replace(/<\/script/gi, "<\\/script");
  writeFileSync(output, html.replace(tags[0], () => `<script>${bundle}</script>`));
  console.log(`${output}: ${Math.ceil(Buffer.byteLength(readFileSync(output)) / 1024)} KiB, no external script or style sheet`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
