// The ZIP of every frame's BMP, as a user makes it ("All frames, ZIP:
// BMPs"), timed in headless Chromium for one or more builds of the page,
// interleaved round by round. Each round is a fresh browser on a profile of
// its own on disk, as a user's is (a private profile would keep the page's
// storage in memory): the time from the click to the download, the tab's
// and the browser's peak memory (VmHWM), the archive's size, and `unzip -t`
// on the archive of each build's first round. Not a test: for figures, and
// for archives past 4 GiB, which take minutes (scripts/zip-web.sh).
//
//   node tests/web/zip-bench.mjs FILE.dlt ROUNDS WEBFOLDER...
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { serveFolders } from "./support.mjs";

const [file, roundsText, ...folders] = process.argv.slice(2);
if (!file || !roundsText || folders.length === 0) {
  console.error("usage: node tests/web/zip-bench.mjs FILE.dlt ROUNDS WEBFOLDER...");
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), "varnock-zip-bench-"));
const roots = {};
folders.forEach((folder, i) => { roots[`/${i}/`] = resolve(folder); });
const server = await serveFolders(roots);

// Every process's peak, in MiB; the tab is the largest renderer.
async function peaks(cdp) {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  const figures = { tab: 0, browser: 0 };
  for (const { type, id } of processInfo) {
    const peak = Math.round(Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${id}/status`, "utf8"))[1]) / 1024);
    if (type === "renderer") figures.tab = Math.max(figures.tab, peak);
    if (type === "browser") figures.browser = peak;
  }
  return figures;
}

async function round(index, check) {
  const profile = mkdtempSync(join(work, "profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    chromiumSandbox: process.getuid?.() !== 0,
    args: ["--disable-gpu"],
    acceptDownloads: true,
    viewport: { width: 1280, height: 820 },
  });
  try {
    const cdp = await context.browser().newBrowserCDPSession();
    const tab = context.pages()[0] ?? await context.newPage();
    await tab.goto(`${server.origin}/${index}/`);
    await tab.evaluate(() => window.varnock.ready);
    await tab.setInputFiles("#file-input", resolve(file));
    await tab.waitForFunction(() => window.varnock.page.loaded, null, { timeout: 600000 });
    const started = Date.now();
    const [download] = await Promise.all([tab.waitForEvent("download", { timeout: 3600000 }), tab.click("#download-zip-bmp")]);
    const ms = Date.now() - started;
    const figures = await peaks(cdp);
    const path = await download.path();
    const result = { ms, ...figures, bytes: statSync(path).size };
    if (check) {
      const run = spawnSync("unzip", ["-tq", path], { encoding: "utf8" });
      result.unzip = run.status === 0 ? "no errors" : `${run.stdout}${run.stderr}`.trim();
      const list = spawnSync("unzip", ["-l", path], { encoding: "utf8" }).stdout.trim().split("\n");
      result.entries = list.at(-1).trim();
    }
    return result;
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const results = folders.map(() => []);
for (let r = 0; r < Number(roundsText); ++r) {
  const order = folders.map((_, i) => i);
  if (r % 2) order.reverse();
  for (const i of order) {
    const result = await round(i, results[i].length === 0);
    results[i].push(result);
    console.log(`round ${r + 1}, ${folders[i]}: ${JSON.stringify(result)}`);
  }
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor((values.length - 1) / 2)];
console.log(`${basename(file)}: ${statSync(file).size} bytes, the ZIP of its BMPs; medians of ${roundsText} rounds`);
folders.forEach((folder, i) => {
  const all = results[i];
  console.log(`  ${folder}: ${median(all.map((x) => x.ms))} ms to the download, the tab's peak ` +
              `${median(all.map((x) => x.tab))} MiB (${Math.max(...all.map((x) => x.tab))} at most), the browser's ` +
              `${median(all.map((x) => x.browser))} MiB, ${all[0].bytes} bytes; unzip -t: ${all[0].unzip}; ${all[0].entries}`);
});
await server.close();
rmSync(work, { recursive: true, force: true });
