// Two builds of the page timed against each other in one headless Chromium,
// interleaved round by round (which build goes first alternates), so that a
// busy machine slows both alike: loading a large and a small delta file,
// every frame forward, every frame back and jumps anywhere, through the
// core alone (what the page calls to show a frame, without drawing). Not a
// test: for before-and-after figures of a change to the core or the binding.
//
//   node tests/web/compare.mjs WEBFOLDER-A WEBFOLDER-B LARGE.dlt SMALL.dlt [ROUNDS]
//
// scripts/bench-web.sh makes the two files (build-web/speed/big1080.dlt and
// anim640.dlt); WEBFOLDER is a build-web/web of each build.
import { basename, dirname, resolve } from "node:path";
import { chromium } from "playwright-core";

import { serveFolders } from "./support.mjs";

const [folderA, folderB, largeFile, smallFile, roundsText = "20"] = process.argv.slice(2);
if (!folderA || !folderB || !largeFile || !smallFile) {
  console.error("usage: node tests/web/compare.mjs WEBFOLDER-A WEBFOLDER-B LARGE.dlt SMALL.dlt [ROUNDS]");
  process.exit(2);
}
const server = await serveFolders({
  "/a/": resolve(folderA),
  "/b/": resolve(folderB),
  "/large/": resolve(dirname(largeFile)),
  "/small/": resolve(dirname(smallFile)),
});
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  chromiumSandbox: process.getuid?.() !== 0,
  args: ["--disable-gpu"],
});

const builds = [];
for (const [name, prefix] of [["A", "/a/"], ["B", "/b/"]]) {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${server.origin}${prefix}`);
  await page.evaluate(() => window.varnock.ready);
  await page.evaluate(async ([large, small]) => {
    const bytes = async (path) => new Uint8Array(await (await fetch(path)).arrayBuffer());
    window.compared = { large: await bytes(large), small: await bytes(small) };
  }, [`/large/${basename(largeFile)}`, `/small/${basename(smallFile)}`]);
  builds.push({ name, page, figures: {} });
}

// One round in the page: ms for each load, ms a frame for each way through.
function round() {
  const { core } = window.varnock.page;
  const time = (work) => {
    const started = performance.now();
    work();
    return performance.now() - started;
  };
  const figures = {};
  figures["load the large file"] = time(() => core.load(window.compared.large));
  figures["load the small file"] = time(() => core.load(window.compared.small));
  const last = core.frameCount - 1;
  core.seek(0);
  figures["every frame forward"] = time(() => { for (let i = 1; i <= last; ++i) core.seek(i); }) / last;
  figures["every frame back"] = time(() => { for (let i = last - 1; i >= 0; --i) core.seek(i); }) / last;
  let seed = 12345;
  const jumps = 500;
  figures["a jump anywhere"] = time(() => {
    for (let k = 0; k < jumps; ++k) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      core.seek(seed % (last + 1));
    }
  }) / jumps;
  return figures;
}

for (let r = 0; r < Number(roundsText); ++r) {
  for (const build of r % 2 ? [...builds].reverse() : builds) {
    const figures = await build.page.evaluate(round);
    for (const [what, ms] of Object.entries(figures)) (build.figures[what] ??= []).push(ms);
  }
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor((values.length - 1) / 2)];
console.log(`A: ${folderA}\nB: ${folderB}\n${roundsText} interleaved rounds; median (fastest) in ms`);
for (const what of Object.keys(builds[0].figures)) {
  const [a, b] = builds.map((build) => build.figures[what]);
  const each = (values) => `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)})`;
  console.log(`  ${what}: A ${each(a)}, B ${each(b)}`);
}

await browser.close();
await server.close();
