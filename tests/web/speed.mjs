// The page's speed, measured in the page itself (performance.now) in
// headless Chromium: decode plus draw of each frame while an animation plays
// at a given rate, frames skipped, stepping back frame by frame and jumping
// to frames anywhere, making the GIF of every frame, and the time from
// choosing a file to its first frame on screen. Not a test: scripts/bench-web.sh runs it and prints
// the figures.
//
//   node tests/web/speed.mjs WEBFOLDER PLAY.dlt [FPS] [OPEN.dlt ...]
import { statSync } from "node:fs";
import { basename, dirname, resolve } from "node:path";
import { chromium } from "playwright-core";

import { serveFolders } from "./support.mjs";

const [webFolder, playFile, fpsText = "60", ...openFiles] = process.argv.slice(2);
if (!webFolder || !playFile) {
  console.error("usage: node tests/web/speed.mjs WEBFOLDER PLAY.dlt [FPS] [OPEN.dlt ...]");
  process.exit(2);
}
const fps = Number(fpsText);

const server = await serveFolders({ "/": resolve(webFolder) });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  chromiumSandbox: process.getuid?.() !== 0,
  args: ["--disable-gpu"],
});
const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();

async function open(file) {
  await page.goto(`${server.origin}/`);
  await page.evaluate(() => window.varnock.ready);
  const name = basename(file);
  const started = Date.now();
  await page.setInputFiles("#file-input", file);
  await page.waitForFunction((n) => window.varnock.page.fileName === n && window.varnock.page.stats.lastOpen,
                             name, { timeout: 120000 });
  const wall = Date.now() - started;
  const { firstFrameMs, loadedMs } = await page.evaluate(() => window.varnock.page.stats.lastOpen);
  return { name, bytes: statSync(file).size, wall, firstFrameMs, loadedMs };
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
}

// Plays the whole animation once at `fps` with the rate of the browser's
// own frames (requestAnimationFrame), as a user watching it would.
const played = await open(playFile);
await page.evaluate((rate) => {
  document.getElementById("loop").checked = false;
  document.getElementById("fps").value = String(rate);
  window.varnock.page.stats.drawMs.length = 0;
  window.varnock.page.stats.dropped = 0;
  window.varnock.rafTimes = [];
  const count = (t) => { window.varnock.rafTimes.push(t); if (window.varnock.page.playing) requestAnimationFrame(count); };
  window.varnock.play();
  requestAnimationFrame(count);
}, fps);
await page.waitForFunction(() => !window.varnock.page.playing, null, { timeout: 600000, polling: 500 });
const run = await page.evaluate(() => ({
  frames: window.varnock.page.core.frameCount,
  width: window.varnock.page.core.width,
  height: window.varnock.page.core.height,
  times: window.varnock.page.stats.drawMs,
  dropped: window.varnock.page.stats.dropped,
  raf: window.varnock.rafTimes,
}));
const sorted = [...run.times].sort((a, b) => a - b);
// The browser gives performance.now() in steps of 0.1 ms: a mean over many
// frames tells smaller differences than the median does.
const mean = (times) => times.reduce((sum, t) => sum + t, 0) / times.length;
const gaps = run.raf.slice(1).map((t, i) => t - run.raf[i]).sort((a, b) => a - b);
console.log(`${played.name}: ${run.width}x${run.height}, ${run.frames} frames, played at ${fps} frames per second`);
console.log(`  decode + draw per frame: median ${percentile(sorted, 0.5).toFixed(2)} ms, mean ${mean(sorted).toFixed(3)} ms, ` +
            `95% ${percentile(sorted, 0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms ` +
            `(${sorted.length} frames drawn)`);
console.log(`  frames skipped: ${run.dropped}; the browser's frame interval: median ${percentile(gaps, 0.5).toFixed(1)} ms, longest ${gaps.at(-1).toFixed(1)} ms`);
console.log(`  first frame ${played.firstFrameMs.toFixed(0)} ms after choosing the file (${played.bytes} bytes)`);

// Back from the last frame one frame at a time (the Left arrow), then to
// frames spread over the whole animation in a fixed shuffled order (the
// slider): each replays from the nearest kept frame.
const moves = await page.evaluate(() => {
  const { page: state, goTo } = window.varnock;
  const last = state.core.frameCount - 1;
  const timed = (targets) => {
    state.stats.drawMs.length = 0;
    for (const target of targets) goTo(target);
    return [...state.stats.drawMs];
  };
  goTo(last);
  const back = timed(Array.from({ length: Math.min(last, 200) }, (_, i) => last - 1 - i));
  let seed = 12345;
  const jumps = Array.from({ length: 200 }, () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % (last + 1);
  });
  return { back, jumps: timed(jumps) };
});
// The core alone, without drawing: every frame in order, then every frame
// from the last back to the key frame, timed as a whole.
const core = await page.evaluate(() => {
  const { core } = window.varnock.page;
  const last = core.frameCount - 1;
  const timed = (from, to, step) => {
    core.seek(from);
    const started = performance.now();
    for (let i = from + step; step > 0 ? i <= to : i >= to; i += step) core.seek(i);
    return (performance.now() - started) / Math.abs(to - from);
  };
  return { forward: timed(0, last, 1), back: timed(last, 0, -1) };
});
console.log(`  the core alone, every frame: forward ${core.forward.toFixed(3)} ms a frame, ` +
            `back ${core.back.toFixed(3)} ms a frame`);
for (const [what, times] of [["a frame back", moves.back], ["a jump anywhere", moves.jumps]]) {
  const ordered = [...times].sort((a, b) => a - b);
  console.log(`  ${what}: median ${percentile(ordered, 0.5).toFixed(2)} ms, mean ${mean(ordered).toFixed(3)} ms, ` +
              `95% ${percentile(ordered, 0.95).toFixed(2)} ms, max ${ordered.at(-1).toFixed(2)} ms ` +
              `(${ordered.length} frames drawn)`);
}

// The GIF of every frame, as "Download GIF" makes it (one thread, in
// slices between the page's own work): three times, the median, and its size.
const gif = await page.evaluate(async () => {
  const { core } = window.varnock.page;
  const times = [];
  let bytes = 0;
  for (let round = 0; round < 3; ++round) {
    const started = performance.now();
    const blob = await core.gif({ first: 0, last: core.frameCount - 1, fps: 25 });
    times.push(performance.now() - started);
    bytes = blob ? blob.size : -1;
  }
  times.sort((a, b) => a - b);
  return { ms: times[1], bytes };
});
console.log(`  the GIF of every frame: ${gif.ms.toFixed(0)} ms (median of 3), ${gif.bytes} bytes`);

for (const file of openFiles) {
  const opened = await open(file);
  console.log(`${opened.name}: ${(opened.bytes / 1e6).toFixed(1)} MB; first frame ${opened.firstFrameMs.toFixed(0)} ms ` +
              `after choosing the file, every frame ready after ${opened.loadedMs.toFixed(0)} ms (measured in the page)`);
}

await browser.close();
await server.close();
