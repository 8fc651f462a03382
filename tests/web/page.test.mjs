// The page in a real browser (Debian's Chromium, headless): opening files,
// the frames' pixels and downloads against what varnock-cli writes, the
// keyboard and the slider, damaged files, links to a frame, and that no
// request ever leaves the page's own origin.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { unzipSync } from "fflate";
import { chromium } from "playwright-core";

import { bmpToRgba, chunksOf, cliInfo, convertPictures, deltaFile, encodeDelta, serveFolders } from "./support.mjs";

const repo = resolve(import.meta.dirname, "../..");
const cli = process.env.VARNOCK_CLI ?? join(repo, "build/cli/varnock-cli");
const webFolder = process.env.VARNOCK_WEB ?? join(repo, "build-web/web");
const screenshots = process.env.VARNOCK_SCREENSHOTS ?? join(repo, "build-web/screenshots");

let work, files, server, browser, context, page;
const requests = [];
const references = {};  // name -> [BMP bytes of each frame, as convert writes them]

// ---- fixtures ------------------------------------------------------------------

function makeFixtures() {
  copyFileSync(join(repo, "samples/walk.dlt"), join(files, "walk.dlt"));
  // An odd width, 1-byte elements, more frames than the page keeps apart.
  encodeDelta(cli, files, "odd", {
    width: 13, height: 7, frames: 41, elementBytes: 1,
    picture: (x, y, f) => ((x * 7 + y * 3) ^ (f % 5 === 0 ? 0 : (x + f) % 13 === 0 ? 200 : 0)) & 255,
  });
  // 4-byte elements, a frame that changes nothing.
  encodeDelta(cli, files, "wide", {
    width: 37, height: 20, frames: 12, elementBytes: 4,
    picture: (x, y, f) => (f === 6 ? x * y + 5 : x * y + ((x - f * 3) ** 2 + (y - 10) ** 2 < 20 ? 128 + f : 0)) & 255,
  });

  // Over 4 MiB, with a key frame larger than the first piece the page reads.
  encodeDelta(cli, files, "large", {
    width: 401, height: 300, frames: 45, elementBytes: 1,
    picture: (x, y, f) => (x * 3 + y * 5 + f * 17 + ((x ^ y) & f)) & 255,
  });

  const walk = readFileSync(join(files, "walk.dlt"));
  // The stream breaks inside frame 22: its chunk is whole, its runs are not.
  const chunks = chunksOf(walk);
  const odlt = chunks.find((c) => c.id === "ODLT");
  odlt.data = odlt.data.slice(0, odlt.data.length - 700);
  writeFileSync(join(files, "broken.dlt"), deltaFile(chunks));
  writeFileSync(join(files, "keycut.dlt"), walk.subarray(0, 3000));  // the key frame cut short
  writeFileSync(join(files, "cut.dlt"), walk.subarray(0, 13000));    // an ODLT chunk cut short
  writeFileSync(join(files, "notdelta.dlt"), "This is no delta file.\n");
  writeFileSync(join(files, "empty.dlt"), "");
  const huge = Uint8Array.from(walk);  // a key frame of 40000 x 40000 pixels
  const key = 12 + 8 + 96 + 8 + 16 + 8;
  new DataView(huge.buffer).setInt32(key + 18, 40000, true);
  new DataView(huge.buffer).setInt32(key + 22, 40000, true);
  writeFileSync(join(files, "huge.dlt"), huge);
  // More than the format holds (sparse: no disk is spent), refused unread.
  copyFileSync(join(files, "walk.dlt"), join(files, "toolarge.dlt"));
  truncateSync(join(files, "toolarge.dlt"), 3 * 2 ** 30);

  for (const name of ["walk", "odd", "wide", "large", "broken", "keycut"]) {
    const prefix = join(work, "ref", `${name}-`);
    convertPictures(cli, join(files, `${name}.dlt`), prefix);
    references[name] = readdirSync(join(work, "ref"))
      .filter((f) => f.startsWith(`${name}-`)).sort()
      .map((f) => readFileSync(join(work, "ref", f)));
  }
}

// ---- driving the page -----------------------------------------------------------

async function openPage(query = "") {
  await page.goto(`${server.origin}/${query}`);
  await page.evaluate(() => window.varnock.ready);
}

async function openFile(name) {
  await page.setInputFiles("#file-input", join(files, name));
  await page.waitForFunction((n) => window.varnock.page.fileName === n, name);
}

const frameShown = () => page.evaluate(() => Number(document.getElementById("canvas").dataset.frame));
const pageMessages = () => page.$$eval("#messages .message", (lines) => lines.map((l) => l.textContent));

// Put into every page before its own scripts: the RGBA pixels of an image,
// a canvas or a video frame, as base64 for the way back to the test.
function installPixelReader() {
  window.testPixels = (source, width, height) => {
    let canvas = source;
    if (!(source instanceof HTMLCanvasElement)) {
      canvas = new OffscreenCanvas(width, height);
      canvas.getContext("2d").drawImage(source, 0, 0);
    }
    const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  };
}

const fromBase64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

async function canvasRgba() {
  return fromBase64(await page.evaluate(() => {
    const canvas = document.getElementById("canvas");
    return window.testPixels(canvas, canvas.width, canvas.height);
  }));
}

// The pixels of a PNG as the browser decodes it, RGBA top row first.
async function pngRgba(bytes) {
  return fromBase64(await page.evaluate(async (encoded) => {
    const raw = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([raw], { type: "image/png" }));
    return window.testPixels(bitmap, bitmap.width, bitmap.height);
  }, Buffer.from(bytes).toString("base64")));
}

async function download(button) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
  return { name: file.suggestedFilename(), bytes: new Uint8Array(readFileSync(await file.path())) };
}

// Info-ZIP's own test of an archive the page made: every entry's CRC.
function assertUnzipTests(bytes, name) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  const run = spawnSync("unzip", ["-tq", path], { encoding: "utf8" });
  rmSync(path);
  assert.equal(run.status, 0, `unzip -t ${name}: ${run.stdout}${run.stderr}`);
}

function assertPixels(actual, reference, what) {
  const expected = bmpToRgba(reference).rgba;
  assert.equal(actual.length, expected.length, `${what}: size`);
  const first = actual.findIndex((v, i) => v !== expected[i]);
  assert.equal(first, -1, `${what}: first different byte at ${first}`);
}

async function shot(name) {
  await page.screenshot({ path: join(screenshots, `${name}.png`) });
}

// ---- the tests ------------------------------------------------------------------

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnock-web-"));
  files = join(work, "files");
  mkdirSync(files);
  mkdirSync(join(work, "ref"));
  mkdirSync(screenshots, { recursive: true });
  makeFixtures();
  server = await serveFolders({ "/": webFolder, "/files/": files });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    // Chromium's sandbox cannot start as root.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ["--disable-gpu"],
  });
  context = await browser.newContext({ viewport: { width: 1280, height: 820 }, acceptDownloads: true });
  context.on("request", (request) => requests.push(request.url()));
  await context.addInitScript(installPixelReader);
  page = await context.newPage();
  page.on("pageerror", (error) => { throw error; });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("opening a file", () => {
  test("the empty page invites a file", async () => {
    await openPage();
    assert.equal(await page.isDisabled("#play"), true);
    assert.match(await page.textContent("#placeholder"), /Drop a delta file/);
    await shot("empty");
  });

  test("the sample through the file input: frame count and the info of `info --json`", async () => {
    await openPage();
    await openFile("walk.dlt");
    const { info: expected } = cliInfo(cli, files, "walk.dlt");
    delete expected.file;
    assert.deepEqual(await page.evaluate(() => window.varnock.page.info), expected);
    assert.equal(await page.textContent("#frame-last"), String(expected.frames));
    assert.equal(await frameShown(), 0);
    const shown = await page.textContent("#info");
    for (const text of ["walk.dlt", "16,046 bytes", "81 × 61, 8 bits, stride 84", "2 bytes",
                        "24 (the key frame and 23 after it)", "9,688 bytes, complete"]) {
      assert.ok(shown.includes(text), `the info shows "${text}": ${shown}`);
    }
    assert.deepEqual(await pageMessages(), []);
    assertPixels(await canvasRgba(), references.walk[0], "key frame");
  });

  test("a large file shows its key frame before the rest is read, then every frame", async () => {
    await openPage();
    assert.ok(readFileSync(join(files, "large.dlt")).length > 4 << 20);
    await openFile("large.dlt");
    await page.waitForFunction(() => window.varnock.page.loaded);
    assert.equal(await page.evaluate(() => window.varnock.page.stats.lastOpen.keyFrameFirst), true);
    assert.equal(await page.isVisible("#loading"), false);
    assertPixels(await canvasRgba(), references.large[0], "key frame");
    await page.keyboard.press("End");
    assertPixels(await canvasRgba(), references.large[45 - 1], "last frame");
  });

  test("a file dropped on the page opens", async () => {
    await openPage();
    const bytes = [...readFileSync(join(files, "odd.dlt"))];
    const transfer = await page.evaluateHandle((data) => {
      const t = new DataTransfer();
      t.items.add(new File([new Uint8Array(data)], "odd.dlt"));
      return t;
    }, bytes);
    await page.dispatchEvent("body", "dragenter", { dataTransfer: transfer });
    assert.equal(await page.isVisible("#drop-overlay"), true);
    await page.dispatchEvent("body", "drop", { dataTransfer: transfer });
    await page.waitForFunction(() => window.varnock.page.fileName === "odd.dlt");
    assert.equal(await page.isVisible("#drop-overlay"), false);
    assert.equal(await page.textContent("#frame-last"), "40");
  });
});

describe("frames against convert's pictures", () => {
  for (const name of ["walk", "odd", "wide"]) {
    test(`${name}.dlt: the key, a middle and the last frame, then every frame out of order`, async () => {
      await openPage();
      await openFile(`${name}.dlt`);
      const pictures = references[name];
      const last = pictures.length - 1;
      assert.equal(await page.textContent("#frame-last"), String(last));
      await page.keyboard.press("End");
      assert.equal(await frameShown(), last);
      assertPixels(await canvasRgba(), pictures[last], `${name} last frame`);
      const middle = Math.floor(last / 2);
      await page.fill("#slider", String(middle));
      assert.equal(await frameShown(), middle);
      assertPixels(await canvasRgba(), pictures[middle], `${name} frame ${middle}`);
      await page.keyboard.press("Home");
      assertPixels(await canvasRgba(), pictures[0], `${name} key frame`);
      // Back and forth, near and far: replays from kept frames must agree.
      const order = [...pictures.keys()].sort((a, b) => ((a * 7919) % 31) - ((b * 7919) % 31) || b - a);
      for (const index of order) {
        await page.evaluate((i) => window.varnock.goTo(i), index);
        assert.equal(await frameShown(), index);
        assertPixels(await canvasRgba(), pictures[index], `${name} frame ${index}`);
      }
    });
  }
});

describe("downloads", () => {
  test("the frame's BMP is the file convert writes, byte for byte", async () => {
    await openPage();
    await openFile("walk.dlt");
    for (const index of [0, 11, 23]) {
      await page.evaluate((i) => window.varnock.goTo(i), index);
      const { name, bytes } = await download("#download-bmp");
      assert.equal(name, `walk${String(index).padStart(3, "0")}.bmp`);
      assert.deepEqual(bytes, new Uint8Array(references.walk[index]), `frame ${index}`);
    }
  });

  test("the frame's PNG has the frame's pixels", async () => {
    await openPage();
    await openFile("odd.dlt");
    await page.evaluate(() => window.varnock.goTo(17));
    const { name, bytes } = await download("#download-png");
    assert.equal(name, "odd017.png");
    assertPixels(await pngRgba(bytes), references.odd[17], "PNG of frame 17");
  });

  test("the ZIP of BMPs holds every picture convert writes", async () => {
    await openPage();
    await openFile("wide.dlt");
    await page.evaluate(() => window.varnock.goTo(5));
    const { name, bytes } = await download("#download-zip-bmp");
    assert.equal(name, "wide-bmp.zip");
    assertUnzipTests(bytes, name);
    const entries = unzipSync(bytes);
    const names = Object.keys(entries).sort();
    assert.deepEqual(names, references.wide.map((_, i) => `wide${String(i).padStart(3, "0")}.bmp`));
    names.forEach((entry, i) => assert.deepEqual(entries[entry], new Uint8Array(references.wide[i]), entry));
    assert.equal(await frameShown(), 5, "the frame shown before comes back");
  });

  test("without the page's private storage, the ZIP is made in memory, the same", async () => {
    const own = await browser.newContext({ acceptDownloads: true });
    own.on("request", (request) => requests.push(request.url()));
    // A browser without the Origin Private File System; the test keeps it to
    // look into afterwards.
    await own.addInitScript(() => {
      window.testGetDirectory = StorageManager.prototype.getDirectory;
      delete StorageManager.prototype.getDirectory;
    });
    try {
      const tab = await own.newPage();
      tab.on("pageerror", (error) => { throw error; });
      await tab.goto(`${server.origin}/`);
      await tab.evaluate(() => window.varnock.ready);
      assert.equal(await tab.evaluate(() => "getDirectory" in navigator.storage), false);
      await tab.setInputFiles("#file-input", join(files, "odd.dlt"));
      await tab.waitForFunction(() => window.varnock.page.fileName === "odd.dlt");
      const [file] = await Promise.all([tab.waitForEvent("download"), tab.click("#download-zip-bmp")]);
      assert.equal(file.suggestedFilename(), "odd-bmp.zip");
      const bytes = new Uint8Array(readFileSync(await file.path()));
      assertUnzipTests(bytes, "odd-bmp.zip");
      const entries = unzipSync(bytes);
      const names = Object.keys(entries).sort();
      assert.equal(names.length, references.odd.length);
      names.forEach((entry, i) => assert.deepEqual(entries[entry], new Uint8Array(references.odd[i]), entry));
      assert.deepEqual(await tab.evaluate(async () => {
        const names = [];
        for await (const name of (await window.testGetDirectory.call(navigator.storage)).keys()) names.push(name);
        return names;
      }), [], "nothing in the private storage");
    } finally {
      await own.close();
    }
  });

  test("the ZIP of PNGs holds every frame's pixels", async () => {
    await openPage();
    await openFile("walk.dlt");
    const { name, bytes } = await download("#download-zip-png");
    assert.equal(name, "walk-png.zip");
    assertUnzipTests(bytes, name);
    const entries = unzipSync(bytes);
    const names = Object.keys(entries).sort();
    assert.equal(names.length, 24);
    for (const i of [0, 9, 23]) assertPixels(await pngRgba(entries[names[i]]), references.walk[i], names[i]);
  });
});

// Every frame of a GIF as Chromium's own decoder composes it: its RGBA and
// how long it shows, in milliseconds.
async function gifFrames(bytes) {
  return page.evaluate(async (encoded) => {
    const data = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
    const decoder = new ImageDecoder({ data, type: "image/gif" });
    await decoder.tracks.ready;
    const frames = [];
    for (let i = 0; i < decoder.tracks.selectedTrack.frameCount; ++i) {
      const { image } = await decoder.decode({ frameIndex: i });
      frames.push({ ms: image.duration / 1000, rgba: window.testPixels(image, image.displayWidth, image.displayHeight) });
      image.close();
    }
    return frames;
  }, Buffer.from(bytes).toString("base64"));
}

describe("the animation as GIF", () => {
  const cases = [
    { name: "walk", first: 0, last: 23, fps: "10", file: "walk.gif" },
    { name: "odd", first: 3, last: 17, fps: "25", file: "odd-003-017.gif" },
    { name: "wide", first: 0, last: 11, fps: "4", file: "wide.gif" },
  ];
  for (const c of cases) {
    test(`${c.name}.dlt frames ${c.first} to ${c.last}: each picture shows convert's pixels for its time`, async (t) => {
      await openPage(`?fps=${c.fps}`);
      await openFile(`${c.name}.dlt`);
      await page.evaluate(() => window.varnock.goTo(2));
      await page.fill("#gif-first", String(c.first));
      await page.fill("#gif-last", String(c.last));
      const { name, bytes } = await download("#download-gif");
      assert.equal(name, c.file);
      assert.equal(await frameShown(), 2, "the frame shown before comes back");
      const frames = await gifFrames(bytes);
      const delay = 1000 / Number(c.fps);
      const total = frames.reduce((sum, f) => sum + f.ms, 0);
      assert.ok(Math.abs(total - delay * (c.last - c.first + 1)) < 10, `length ${total} ms`);
      // The GIF frame on screen at each picture's start time.
      let frame = 0, frameEnd = frames[0].ms;
      for (let picture = c.first; picture <= c.last; ++picture) {
        const at = (picture - c.first) * delay + 1;
        while (at >= frameEnd) frameEnd += frames[++frame].ms;
        assertPixels(fromBase64(frames[frame].rgba), references[c.name][picture],
                     `${c.name} picture ${picture} (GIF frame ${frame})`);
      }
      if (c.first === 0 && c.last === references[c.name].length - 1) {
        // The whole animation is the very file `varnock-cli animate` writes.
        const out = join(work, `${c.name}-cli.gif`);
        const run = spawnSync(cli, ["animate", join(files, `${c.name}.dlt`), "-o", out, "--fps", c.fps, "-q"]);
        if (run.status === 0) assert.deepEqual(bytes, new Uint8Array(readFileSync(out)));
        else t.diagnostic("varnock-cli animate cannot write GIF here: not compared with it");
      }
    });
  }
});

describe("a GIF faster than viewers show", () => {
  test("is slowed to 20 ms a picture, and the page says so", async () => {
    await openPage("?fps=100");
    await openFile("walk.dlt");
    const { bytes } = await download("#download-gif");
    const frames = await gifFrames(bytes);
    assert.ok(frames.every((f) => f.ms === 20), `delays ${frames.map((f) => f.ms)}`);
    const said = await page.textContent("#messages");
    assert.match(said, /GIF viewers show no frame for less than 20 ms: every picture shows for 20 ms instead of 10 ms/);
  });
});

describe("keyboard and slider", () => {
  test("arrows step, Home and End jump, Space plays and pauses, the slider scrubs", async () => {
    await openPage();
    await openFile("walk.dlt");
    for (let i = 0; i < 3; ++i) await page.keyboard.press("ArrowRight");
    assert.equal(await frameShown(), 3);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await frameShown(), 2);
    assertPixels(await canvasRgba(), references.walk[2], "frame 2 after stepping back");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await frameShown(), 0, "no step before the key frame");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowRight");
    assert.equal(await frameShown(), 23, "no step past the last frame");
    await page.keyboard.press("Home");

    await page.fill("#fps", "40");
    await page.dispatchEvent("#fps", "change");
    await page.focus("#play");  // Space on the focused button still plays once
    await page.keyboard.press("Space");
    assert.equal(await page.textContent("#play"), "Pause");
    await page.waitForFunction(() => Number(document.getElementById("canvas").dataset.frame) >= 5);
    await page.keyboard.press("Space");
    assert.equal(await page.textContent("#play"), "Play");
    const stopped = await frameShown();
    await page.waitForTimeout(150);
    assert.equal(await frameShown(), stopped, "paused");
    assertPixels(await canvasRgba(), references.walk[stopped], `frame ${stopped} after playing`);

    await page.fill("#slider", "17");
    assert.equal(await frameShown(), 17);
    assert.equal(await page.textContent("#frame-number"), "17");
    await page.focus("#slider");
    await page.keyboard.press("ArrowLeft");  // the slider's own step
    assert.equal(await frameShown(), 16);
    assertPixels(await canvasRgba(), references.walk[16], "frame 16 from the slider");
    await page.selectOption("#zoom", "3");
    assert.equal(await page.evaluate(() => document.getElementById("canvas").style.width), `${81 * 3}px`);
    await shot("walk-frame-16");
  });

  test("playing to the end without Loop stops at the last frame", async () => {
    await openPage("?fps=120");
    await openFile("odd.dlt");
    await page.uncheck("#loop");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.getElementById("play").textContent === "Play");
    assert.equal(await frameShown(), 40);
    assertPixels(await canvasRgba(), references.odd[40], "last frame after playing");
  });
});

describe("damaged files", () => {
  // The page says what `varnock-cli info` says on stderr, without the program's name.
  const cases = [
    { name: "notdelta.dlt", loaded: false },
    { name: "empty.dlt", loaded: false },
    { name: "cut.dlt", loaded: false },
    { name: "huge.dlt", loaded: false },
    { name: "toolarge.dlt", loaded: false },
    { name: "keycut.dlt", loaded: true, frames: 1 },
    { name: "broken.dlt", loaded: true, frames: 22, note: /ends inside frame 22 .*frames 0 to 21 are shown/ },
  ];
  for (const c of cases) {
    test(`${c.name}: the CLI's message, and what could be decoded stays viewable`, async () => {
      await openPage();
      await openFile("walk.dlt");
      await openFile(c.name);
      const expected = cliInfo(cli, files, c.name);
      if (c.note) {
        // info describes such a file without complaint; convert stops at the break.
        const run = convertPictures(cli, join(files, c.name), join(work, "again-"));
        assert.equal(run.status, 3);
        assert.match(run.stderr, new RegExp(`ends inside the frame for .*again-0*${c.frames}\\.bmp; ${c.frames} pictures written`));
      } else {
        assert.notEqual(expected.status, 0);
        assert.ok(expected.messages.length > 0);
      }
      const shown = await pageMessages();
      assert.deepEqual(shown.slice(0, expected.messages.length), expected.messages);
      assert.equal(await page.evaluate(() => window.varnock.page.loaded), c.loaded);
      assert.equal(await page.isDisabled("#play"), !c.loaded);
      if (!c.loaded) {
        assert.equal(shown.length, expected.messages.length);
        assert.equal(await page.isVisible("#canvas"), false);
        return;
      }
      if (c.note) assert.match(shown.at(-1), c.note);
      const pictures = references[c.name.replace(".dlt", "")];
      assert.equal(pictures.length, c.frames);
      assert.equal(await page.textContent("#frame-last"), String(c.frames - 1));
      await page.keyboard.press("End");
      assertPixels(await canvasRgba(), pictures.at(-1), `${c.name} last frame`);
      await shot(`damaged-${c.name.replace(".dlt", "")}`);
    });
  }
});

describe("links to a frame", () => {
  test("?src=&frame=&fps= opens a file of this site at that frame", async () => {
    await openPage("?src=files/walk.dlt&frame=7&fps=12.5");
    await page.waitForFunction(() => window.varnock.page.loaded);
    assert.equal(await frameShown(), 7);
    assert.equal(await page.inputValue("#fps"), "12.5");
    assertPixels(await canvasRgba(), references.walk[7], "frame 7 of the link");
    await page.keyboard.press("ArrowRight");
    // The page steps and rewrites its address in its own turn, after the key.
    await page
      .waitForFunction(() => /[?&]frame=8(&|$)/.test(location.search), null, { timeout: 5000 })
      .catch(() => {});
    assert.match(page.url(), /[?&]frame=8(&|$)/, "the link follows the frame shown");
  });

  test("a frame past the end shows the last one and says so", async () => {
    await openPage("?src=/files/odd.dlt&frame=999");
    await page.waitForFunction(() => window.varnock.page.loaded);
    assert.equal(await frameShown(), 40);
    assert.match((await pageMessages()).join("\n"), /Frame 999 is not in this file: it has frames 0 to 40/);
  });

  test("a missing file, or one of another site, is refused with a message", async () => {
    await openPage("?src=/files/missing.dlt");
    await page.waitForFunction(() => document.querySelectorAll("#messages .message").length > 0);
    assert.deepEqual(await pageMessages(), ["Cannot open deltafile: /files/missing.dlt: 404 Not Found"]);
    await openPage("?src=http://127.0.0.2:9/walk.dlt");
    await page.waitForFunction(() => document.querySelectorAll("#messages .message").length > 0);
    assert.match((await pageMessages())[0], /^Cannot open deltafile: http:\/\/127\.0\.0\.2:9\/walk\.dlt: only files of this site/);
  });

  test("a malformed address is refused with the same message, and the page is ready", async () => {
    for (const [link, said] of [["http://%5B", "http://["], ["files/x%25E0.dlt", "files/x%E0.dlt"]]) {
      await openPage(`?src=${link}`);  // waits for window.varnock.ready, which must not reject
      await page.waitForFunction(() => document.querySelectorAll("#messages .message").length > 0);
      assert.deepEqual(await pageMessages(), [`Cannot open deltafile: ${said}: not an address this page can open`]);
    }
  });
});

// What one file may cost the tab: its renderer's peak resident memory
// (VmHWM in /proc), in a browser of its own so that no other page's peak
// counts. The bounds are generous beside what the page needs (docs/web.md); what
// they hold off is the many gigabytes a page takes that keeps the file, its
// RGBA, the canvas and a whole ZIP at once.
describe("what one file costs the tab", () => {
  const mib = 1 << 20;
  const side = 16384;  // 256 MiB of pixels: the picture limit
  const palette = Array.from({ length: 256 }, (_, i) => [(i * 37) & 255, (i * 91 + 17) & 255, (255 - i * 13) & 255]);
  const bigPicture = (x, y, f) =>
    (((x >> 9) ^ (y >> 9)) * 8 + ((x * x + y * y) >> 20) + (x > f * 4000 && x < f * 4000 + 2000 && y < 3000 ? 128 : 0)) & 255;

  async function ownBrowser() {
    const own = await chromium.launch({
      executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
      chromiumSandbox: process.getuid?.() !== 0,
      args: ["--disable-gpu"],
    });
    const cdp = await own.newBrowserCDPSession();
    const ownContext = await own.newContext({ viewport: { width: 1280, height: 820 }, acceptDownloads: true });
    ownContext.on("request", (request) => requests.push(request.url()));
    const tab = await ownContext.newPage();
    tab.on("pageerror", (error) => { throw error; });
    await tab.goto(`${server.origin}/`);
    await tab.evaluate(() => window.varnock.ready);
    // Every process's peak, in MiB; the tab is the largest renderer.
    const peaks = async () => {
      const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
      const figures = { tab: 0, browser: 0 };
      for (const { type, id } of processInfo) {
        const status = readFileSync(`/proc/${id}/status`, "utf8");
        const peak = Math.round(Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024);
        if (type === "renderer") figures.tab = Math.max(figures.tab, peak);
        if (type === "browser") figures.browser = peak;
      }
      return figures;
    };
    return { tab, peaks, close: () => own.close() };
  }

  const frameIn = (tab) => tab.evaluate(() => Number(document.getElementById("canvas").dataset.frame));

  async function openIn(tab, name) {
    await tab.setInputFiles("#file-input", join(files, name));
    await tab.waitForFunction(() => window.varnock.page.stats.lastOpen ||
                                    document.querySelectorAll("#messages .message").length, null, { timeout: 120000 });
  }

  test("a few KB declaring a 16384 x 16384 key frame cut short: its message, under 1 GiB", async (t) => {
    const bytes = Uint8Array.from(readFileSync(join(files, "walk.dlt")).subarray(0, 1226));
    const key = 12 + 8 + 96 + 8 + 16 + 8;
    new DataView(bytes.buffer).setInt32(key + 18, side, true);
    new DataView(bytes.buffer).setInt32(key + 22, side, true);
    writeFileSync(join(files, "tiny-huge.dlt"), bytes);
    const expected = cliInfo(cli, files, "tiny-huge.dlt");
    assert.notEqual(expected.status, 0);
    const { tab, peaks, close } = await ownBrowser();
    try {
      await openIn(tab, "tiny-huge.dlt");
      const shown = await tab.$$eval("#messages .message", (lines) => lines.map((l) => l.textContent));
      assert.deepEqual(shown, expected.messages);
      assert.match(await tab.textContent("#info"), /16384 × 16384.*Shown4096 × 4096, one pixel of each 4 × 4/s);
      const { name, bytes: saved } = await (async () => {
        const [file] = await Promise.all([tab.waitForEvent("download"), tab.click("#download-bmp")]);
        return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
      })();
      assert.equal(name, "tiny-huge000.bmp");
      assert.equal(saved.length, 1078 + side * side);
      const figures = await peaks();
      t.diagnostic(`peak MiB after loading and saving its BMP: ${JSON.stringify(figures)}`);
      assert.ok(figures.tab < 1024, `the tab peaked at ${figures.tab} MiB`);
    } finally {
      await close();
    }
  });

  test("a complete 16384 x 16384 animation: shown downscaled, its ZIP of BMPs, under 2.5 GiB", async (t) => {
    const delta = encodeDelta(cli, files, "big", { width: side, height: side, frames: 3, elementBytes: 4, picture: bigPicture });
    for (const input of readdirSync(files).filter((f) => f.startsWith("big-in"))) rmSync(join(files, input));
    const { tab, peaks, close } = await ownBrowser();
    try {
      await openIn(tab, "big.dlt");
      assert.equal(await tab.evaluate(() => window.varnock.page.loaded), true);
      assert.deepEqual(await tab.$$eval("#messages .message", (lines) => lines.map((l) => l.textContent)), []);
      const canvasSize = await tab.evaluate(() => [document.getElementById("canvas").width, document.getElementById("canvas").height]);
      assert.deepEqual(canvasSize, [4096, 4096]);
      for (const button of ["#download-png", "#download-zip-png"]) {
        assert.equal(await tab.isDisabled(button), true, `${button}: no PNG of a picture the canvas does not hold whole`);
      }
      assert.equal(await tab.isDisabled("#download-zip-bmp"), false);
      await tab.keyboard.press("End");
      await tab.waitForFunction(() => document.getElementById("canvas").dataset.frame === "2");
      // The canvas holds every 4th pixel of every 4th row of the frame.
      const points = Array.from({ length: 400 }, (_, i) => [(i * 2731) % 4096, (i * 1213 + i * i) % 4096]);
      const got = await tab.evaluate((list) => {
        const context = document.getElementById("canvas").getContext("2d");
        return list.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.subarray(0, 3)]);
      }, points);
      points.forEach(([x, y], i) => assert.deepEqual(got[i], palette[bigPicture(4 * x, 4 * y, 2)], `canvas (${x}, ${y})`));
      await tab.screenshot({ path: join(screenshots, "large-16384.png") });

      const [file] = await Promise.all([tab.waitForEvent("download", { timeout: 120000 }), tab.click("#download-zip-bmp")]);
      assert.equal(file.suggestedFilename(), "big-bmp.zip");
      const zipPath = join(work, "big-bmp.zip");
      copyFileSync(await file.path(), zipPath);  // the browser's copy goes when it closes

      // Cancel inside a frame: no download, nothing left in the page's storage.
      let downloads = 0;
      tab.on("download", () => ++downloads);
      await tab.click("#download-zip-bmp");
      await tab.waitForFunction(() => document.getElementById("progress-text").textContent.includes("1 of 3"),
                                null, { timeout: 60000 });
      await tab.click("#progress-cancel");
      await tab.waitForFunction(() => document.getElementById("progress").hidden, null, { timeout: 30000 });
      assert.equal(downloads, 0);
      assert.equal(await frameIn(tab), 2, "the frame shown before comes back");
      assert.deepEqual(await tab.evaluate(async () => {
        const names = [];
        for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
        return names;
      }), []);
      const figures = await peaks();
      t.diagnostic(`peak MiB after loading, the last frame, the ZIP of BMPs and one cancelled: ${JSON.stringify(figures)}`);
      assert.ok(figures.tab < 2560, `the tab peaked at ${figures.tab} MiB`);
      await close();

      // The ZIP as Python's own reader sees it: every entry's CRC, and the
      // last picture byte for byte as convert writes it.
      const run = convertPictures(cli, delta, join(work, "big-"));
      assert.equal(run.status, 0, run.stderr);
      const check = spawnSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(" ".join(f"{i.filename}:{i.file_size}:{i.compress_type}" for i in z.infolist()))
    print(z.read("big002.bmp") == open(sys.argv[2], "rb").read())
`, zipPath, join(work, "big-002.bmp")], { encoding: "utf8" });
      assert.equal(check.status, 0, check.stderr);
      const size = 1078 + side * side;
      assert.equal(check.stdout, `big000.bmp:${size}:0 big001.bmp:${size}:0 big002.bmp:${size}:0\nTrue\n`);
    } finally {
      await close();
      for (const f of readdirSync(work).filter((n) => n.startsWith("big-"))) rmSync(join(work, f));
    }
  });
});

describe("the network", () => {
  test("the page's policy stops a request to anywhere else", async () => {
    await openPage();
    const outcome = await page.evaluate(() =>
      fetch("http://127.0.0.2:9/x").then(() => "fetched", (error) => `refused: ${error.name}`));
    assert.match(outcome, /^refused/);
  });

  test("every request of every test went to the page's own origin", () => {
    assert.ok(requests.length > 20);
    const foreign = requests.filter((url) => !url.startsWith(`${server.origin}/`) && !url.startsWith("blob:"));
    assert.deepEqual(foreign, []);
    const files = new Set(requests.map((url) => new URL(url).pathname));
    for (const own of ["/", "/app.js", "/core.js", "/varnock-core.js", "/varnock-core.wasm", "/zip.js", "/fflate.js"]) {
      assert.ok(files.has(own), `${own} was loaded`);
    }
  });
});
