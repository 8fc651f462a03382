// The page: open a delta file, show its frames, play, step, scrub, save.
import { VarnockCore } from "./core.js";
import { canvasPng, pictureName, saveBlob, zipFrames } from "./downloads.js";

const $ = (id) => document.getElementById(id);
const canvas = $("canvas");
const context = canvas.getContext("2d", { alpha: false });

const minFps = 0.1;
const maxFps = 240;
const timingWindow = 120;  // the frames the timing line's median is of
const keptTimings = 100000;  // every frame's time of a long play, for scripts

const page = {
  core: null,
  fileName: "",
  fileBytes: 0,
  info: null,
  loaded: false,
  frame: 0,
  picture: { width: 0, height: 0 },  // the frame's size; the canvas may be smaller
  playing: false,
  busy: false,        // a ZIP or GIF is being made: the frames are not the user's to move
  linkedSource: null, // the ?src= of a file opened by a link
  openSerial: 0,      // counts the files chosen, so that a slow read of an earlier one is dropped
  play: { startTime: 0, startFrame: 0, request: 0 },
  // Measured in the page, for the timing line and for scripts that check speed.
  stats: { drawMs: [], dropped: 0, shown: 0, lastOpen: null },
};

// ---- messages ---------------------------------------------------------------

function showMessages(items) {
  const box = $("messages");
  box.replaceChildren();
  for (const item of items) {
    const line = document.createElement("p");
    line.className = `message ${item.kind || "error"}`;
    line.textContent = item.line;
    box.append(line);
  }
}

// The core's messages, worded as varnock-cli prints them after its name:
// the text, the delta file when it is about that file, and the system's
// reason when there is one.
function coreMessageLines(messages, fileName) {
  return messages.map((m) => ({
    line: [m.text, m.about === "deltaFile" ? fileName : "", m.reason]
      .filter((part) => part)
      .join(": "),
    kind: m.style === "plain" ? "plain" : "error",
  }));
}

// ---- the file's facts ---------------------------------------------------------

function showInfo() {
  const list = $("info");
  list.replaceChildren();
  const add = (term, value, cls) => {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    if (cls) dd.className = cls;
    list.append(dt, dd);
  };
  const info = page.info;
  add("Name", page.fileName || "–");
  add("Size", `${page.fileBytes.toLocaleString("en")} bytes`);
  if (!info) {
    $("chunks-box").hidden = true;
    return;
  }
  add("Picture", `${info.width} × ${info.height}, ${info.bitCount} bits, stride ${info.stride}`);
  const step = page.core.displayStep;
  if (step > 1) {
    add("Shown", `${canvas.width} × ${canvas.height}, one pixel of each ${step} × ${step}, the most the page ` +
        "draws; BMPs hold every pixel, PNGs are not made at this size");
  }
  add("Elements", info.elementBytes
    ? `${info.elementBytes} byte${info.elementBytes === 1 ? "" : "s"}`
    : `unsupported element width ${info.elementWidth}`, info.elementBytes ? "" : "bad");
  add("Frames", `${info.frames + 1} (the key frame and ${info.frames} after it)`);
  add("Key frame", info.keyFrameComplete
    ? "complete"
    : `cut short: ${info.keyFrameMissingBytes.toLocaleString("en")} pixel bytes missing (left zero)`,
    info.keyFrameComplete ? "" : "bad");
  add("Stream", info.breakOffset === null
    ? `${info.streamBytes.toLocaleString("en")} bytes, complete`
    : `${info.streamBytes.toLocaleString("en")} bytes, breaks at byte ${info.breakOffset} (frame ${info.frames + 1} after the key frame)`,
    info.breakOffset === null ? "" : "bad");
  add("Status", info.complete ? "complete" : "damaged", info.complete ? "good" : "bad");

  const body = $("chunks").tBodies[0];
  body.replaceChildren();
  for (const chunk of info.chunks) {
    const row = body.insertRow();
    for (const value of [chunk.id, chunk.offset, chunk.size]) row.insertCell().textContent = String(value);
  }
  $("chunks-box").hidden = false;
}

// ---- showing frames -----------------------------------------------------------

function lastFrame() {
  return page.loaded ? page.core.frameCount - 1 : 0;
}

function draw(index) {
  const started = performance.now();
  const shown = page.core.seek(index);
  context.putImageData(page.core.imageData(), 0, 0);
  const took = performance.now() - started;
  const times = page.stats.drawMs;
  if (times.length >= keptTimings) times.splice(0, times.length - timingWindow);
  times.push(took);
  ++page.stats.shown;
  page.frame = shown;
  updateReadout();
  const messages = page.core.messages();
  if (messages.length) showMessages(coreMessageLines(messages, page.fileName));
  return shown;
}

function updateReadout() {
  $("frame-number").value = page.loaded ? String(page.frame) : "–";
  $("frame-last").value = page.loaded ? String(lastFrame()) : "–";
  $("slider").value = String(page.frame);
  $("canvas").dataset.frame = String(page.frame);
  showTiming();
}

function showTiming() {
  const parts = [];
  const open = page.stats.lastOpen;
  if (open) {
    parts.push(open.loadedMs - open.firstFrameMs > 50
      ? `first frame in ${Math.round(open.firstFrameMs)} ms, all read in ${Math.round(open.loadedMs)} ms`
      : `opened in ${Math.round(open.loadedMs)} ms`);
  }
  const times = page.stats.drawMs.slice(-timingWindow);
  if (times.length) {
    const sorted = [...times].sort((a, b) => a - b);
    parts.push(`decode + draw ${sorted[Math.floor(sorted.length / 2)].toFixed(2)} ms`);
  }
  if (page.stats.dropped) parts.push(`${page.stats.dropped} frames skipped`);
  $("timing").textContent = parts.join(" · ");
}

function applyZoom() {
  const { width, height } = page.picture;
  const chosen = $("zoom").value;
  const zoom = chosen === "fit" ? fittingZoom(width, height) : Number(chosen);
  canvas.style.width = `${Math.max(1, Math.round(width * zoom))}px`;
  canvas.style.height = `${Math.max(1, Math.round(height * zoom))}px`;
}

// "Fit": the largest whole zoom up to 8 at which the picture fits the
// viewer, or smaller than 1x for a picture larger than the viewer.
function fittingZoom(width, height) {
  const viewer = $("viewer");
  const room = Math.max(64, viewer.clientWidth - 34);
  const tall = Math.max(320, window.innerHeight * 0.7 - 34);
  const fits = Math.min(room / width, tall / height);
  return fits >= 1 ? Math.min(8, Math.floor(fits)) : fits;
}

function setControlsEnabled() {
  const ready = page.loaded && !page.busy;
  for (const id of ["play", "step-back", "step-forward", "slider", "download-bmp",
                    "download-zip-bmp", "download-gif", "gif-first", "gif-last"]) {
    $(id).disabled = !ready;
  }
  // A PNG is made from the whole picture on a canvas.
  const wholeOnCanvas = page.loaded && page.core.displayStep === 1;
  for (const id of ["download-png", "download-zip-png"]) $(id).disabled = !ready || !wholeOnCanvas;
  $("open-label").classList.toggle("disabled", page.busy);
  $("file-input").disabled = page.busy;
}

// ---- opening -------------------------------------------------------------------

// Files from this size on show their key frame first, read from their
// first bytes, while the rest is read.
const previewFrom = 4 << 20;

// The canvas for the frame the core has now: the size of the pixels it
// shows (core.js), drawn at the size of the picture.
function fitCanvas() {
  page.picture = { width: page.core.width, height: page.core.height };
  canvas.width = page.core.displayWidth;
  canvas.height = page.core.displayHeight;
  $("viewer").classList.remove("empty");
  $("zoom").value = "fit";
  applyZoom();
}

// Makes way for a new file: nothing of the old one can be moved or saved.
function beginOpening(name, bytes) {
  pause();
  const serial = ++page.openSerial;
  page.loaded = false;
  page.info = null;
  page.fileName = name;
  page.fileBytes = bytes;
  page.frame = 0;
  page.stats = { drawMs: [], dropped: 0, shown: 0, lastOpen: null };
  $("slider").max = "0";
  setControlsEnabled();
  updateReadout();
  return serial;
}

function showReading(text) {
  const note = $("loading");
  note.hidden = !text;
  note.textContent = text ?? "";
}

async function openBytes(name, bytes, started = performance.now()) {
  beginOpening(name, bytes.byteLength);
  return showLoaded(page.core.load(bytes), started, null);
}

async function openFile(file) {
  const started = performance.now();
  const serial = beginOpening(file.name, file.size);
  page.linkedSource = null;
  if (location.search) history.replaceState(null, "", location.pathname);
  const stillWanted = () => serial === page.openSerial;
  let firstFrameMs = null;
  const showKeyFrame = () => {
    fitCanvas();
    context.putImageData(page.core.imageData(), 0, 0);
    firstFrameMs = performance.now() - started;
    showMessages([]);
    showInfo();
  };
  const reading = `Reading ${file.name}`;
  showReading(`${reading}…`);
  const result = await page.core.loadFile(file, {
    stillWanted,
    onProgress: (done, total) => showReading(`${reading}… ${Math.floor((100 * done) / Math.max(total, 1))} %`),
    onKeyFrame: file.size >= previewFrom ? showKeyFrame : null,
  });
  if (!result) return false;  // another file was chosen meanwhile
  showReading(null);
  return showLoaded(result, started, firstFrameMs);
}

// Shows what a load gave: its messages, the file's facts, and frame 0.
function showLoaded(result, started, firstFrameMs) {
  page.loaded = result.loaded;
  page.info = result.info;
  page.stats = { drawMs: [], dropped: 0, shown: 0, lastOpen: null };
  const name = page.fileName;
  const lines = coreMessageLines(result.messages, name);

  if (!page.loaded) {
    if (!lines.length) lines.push(...coreMessageLines([page.core.message("invalidDeltaFile")], name));
    showMessages(lines);
    $("viewer").classList.add("empty");
    page.frame = 0;
    $("slider").max = "0";
    showInfo();
    setControlsEnabled();
    updateReadout();
    document.title = "Varnock";
    return false;
  }

  const info = page.info;
  if (info.breakOffset !== null) {
    lines.push({
      line: `The delta data ends inside frame ${info.frames + 1} (at byte ${info.breakOffset} of the stream); ` +
            `frames 0 to ${info.frames} are shown`,
      kind: "warning",
    });
  }
  showMessages(lines);
  if (canvas.width !== page.core.displayWidth || canvas.height !== page.core.displayHeight ||
      firstFrameMs === null) {
    fitCanvas();
  }
  $("slider").max = String(lastFrame());
  for (const id of ["gif-first", "gif-last"]) $(id).max = String(lastFrame());
  $("gif-first").value = "0";
  $("gif-last").value = String(lastFrame());
  showInfo();
  setControlsEnabled();
  document.title = `${name} – Varnock`;
  draw(0);
  const loadedMs = performance.now() - started;
  page.stats.lastOpen = {
    firstFrameMs: firstFrameMs ?? loadedMs, loadedMs, bytes: page.fileBytes, keyFrameFirst: firstFrameMs !== null,
  };
  showTiming();
  return true;
}

// ?src=URL&frame=N&fps=F: a file of this page's own site, shown at frame N.
async function openLink(params) {
  const fps = Number.parseFloat(params.get("fps") ?? "");
  if (Number.isFinite(fps)) setFps(fps);
  const source = params.get("src");
  if (!source) return;
  const refuse = (reason) =>
    showMessages(coreMessageLines([page.core.message("cannotOpenDeltaFile", reason)], source));
  // A malformed address, or a name whose escapes are no UTF-8, is refused like any other link.
  let url, name;
  try {
    url = new URL(source, location.href);
    name = decodeURIComponent(url.pathname.split("/").pop() || source);
  } catch {
    refuse("not an address this page can open");
    return;
  }
  if (url.origin !== location.origin) {
    refuse("only files of this site can be opened by a link");
    return;
  }
  const started = performance.now();
  let bytes;
  try {
    const response = await fetch(url, { credentials: "same-origin" });
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (error) {
    refuse(error.message);
    return;
  }
  if (!(await openBytes(name, bytes, started))) return;
  page.linkedSource = source;
  const wanted = Number.parseInt(params.get("frame") ?? "0", 10);
  if (Number.isFinite(wanted) && wanted !== 0) {
    const target = Math.min(Math.max(wanted, 0), lastFrame());
    draw(target);
    if (target !== wanted) {
      const box = $("messages");
      const line = document.createElement("p");
      line.className = "message warning";
      line.textContent = `Frame ${wanted} is not in this file: it has frames 0 to ${lastFrame()}; frame ${target} is shown`;
      box.append(line);
    }
  }
}

// A file opened by a link keeps its link up to date with the frame shown.
function rememberFrameInLink() {
  if (!page.linkedSource || page.playing) return;
  const params = new URLSearchParams(location.search);
  params.set("src", page.linkedSource);
  params.set("frame", String(page.frame));
  params.set("fps", String(currentFps()));
  history.replaceState(null, "", `${location.pathname}?${params}`);
}

// ---- playing and stepping ----------------------------------------------------

function currentFps() {
  const value = Number.parseFloat($("fps").value);
  return Number.isFinite(value) ? Math.min(Math.max(value, minFps), maxFps) : 10;
}

function setFps(value) {
  $("fps").value = String(Math.min(Math.max(value, minFps), maxFps));
}

function play() {
  if (!page.loaded || page.busy || page.playing) return;
  if (page.frame >= lastFrame() && !$("loop").checked) draw(0);
  page.playing = true;
  page.play.startTime = null;  // the first of the browser's frames sets it
  page.play.startFrame = page.frame;
  $("play").textContent = "Pause";
  page.play.request = requestAnimationFrame(tick);
}

function pause() {
  if (!page.playing) return;
  page.playing = false;
  cancelAnimationFrame(page.play.request);
  $("play").textContent = "Play";
  rememberFrameInLink();
}

// A frame counts as due this much early: the browser's frames come a little
// early or late, and at a rate near the display's that must never skip one.
const dueEarlyMs = 8;

// Shows the frame that is due now; frames whose time passed while the last
// one was being drawn are decoded but not drawn, and counted.
function tick(now) {
  if (!page.playing) return;
  if (page.play.startTime === null) page.play.startTime = now;
  const count = lastFrame() + 1;
  const elapsed = now - page.play.startTime + dueEarlyMs;
  let due = page.play.startFrame + Math.floor((elapsed * currentFps()) / 1000);
  if (due >= count) {
    if (!$("loop").checked || count === 1) {
      if (page.frame !== count - 1) draw(count - 1);
      pause();
      return;
    }
    due %= count;
    page.play.startFrame = due;
    page.play.startTime = now;
    draw(due);
  } else if (due !== page.frame) {
    if (due > page.frame + 1) page.stats.dropped += due - page.frame - 1;
    draw(due);
  }
  page.play.request = requestAnimationFrame(tick);
}

function step(delta) {
  if (!page.loaded || page.busy) return;
  pause();
  const target = Math.min(Math.max(page.frame + delta, 0), lastFrame());
  if (target !== page.frame) draw(target);
  rememberFrameInLink();
}

function goTo(index) {
  if (!page.loaded || page.busy) return;
  pause();
  if (index !== page.frame) draw(index);
  rememberFrameInLink();
}

function isTextEntry(element) {
  return element instanceof HTMLInputElement && element.type !== "range" && element.type !== "checkbox" ||
         element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement;
}

function onKeyDown(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || isTextEntry(event.target)) return;
  const onSlider = event.target === $("slider");
  switch (event.key) {
    case " ":
      event.preventDefault();
      page.playing ? pause() : play();
      break;
    case "ArrowLeft":
    case "ArrowRight":
      if (onSlider) return;  // the slider moves itself and reports it
      event.preventDefault();
      step(event.key === "ArrowLeft" ? -1 : 1);
      break;
    case "Home":
    case "End":
      if (onSlider) return;
      event.preventDefault();
      goTo(event.key === "Home" ? 0 : lastFrame());
      break;
    default:
  }
}

// ---- saving ----------------------------------------------------------------------

function baseName() {
  return page.fileName.replace(/\.[^.]*$/, "") || "frame";
}

function saveFrameBmp() {
  const blob = page.core.pictureBlob();
  if (blob) saveBlob(blob, pictureName(baseName(), page.frame, lastFrame(), "bmp"));
}

async function saveFramePng() {
  saveBlob(await canvasPng(canvas), pictureName(baseName(), page.frame, lastFrame(), "png"));
}

async function withProgress(label, work) {
  pause();
  page.busy = true;
  setControlsEnabled();
  let cancelled = false;
  const cancel = $("progress-cancel");
  cancel.onclick = () => { cancelled = true; };
  $("progress").hidden = false;
  const shownBefore = page.frame;
  const onProgress = (done, total) => {
    $("progress-bar").max = total;
    $("progress-bar").value = done;
    $("progress-text").textContent = `${label}: ${done} of ${total} frames`;
    return !cancelled;
  };
  try {
    await work(onProgress);
  } catch (error) {
    showMessages([{ line: `${label} failed: ${error.message}`, kind: "error" }]);
  } finally {
    $("progress").hidden = true;
    page.busy = false;
    setControlsEnabled();
    draw(shownBefore);
  }
}

async function saveZip(kind) {
  await withProgress(`Making the ZIP of ${kind.toUpperCase()}s`, async (onProgress) => {
    const blob = await zipFrames({
      core: page.core, base: baseName(), kind,
      showFrame: (index) => page.core.seek(index),
      onProgress,
    });
    if (blob) saveBlob(blob, `${baseName()}-${kind}.zip`);
  });
}

function gifRange() {
  const read = (id, fallback) => {
    const value = Number.parseInt($(id).value, 10);
    return Number.isFinite(value) ? Math.min(Math.max(value, 0), lastFrame()) : fallback;
  };
  const first = read("gif-first", 0);
  return { first, last: Math.max(first, read("gif-last", lastFrame())) };
}

async function saveGif() {
  const { first, last } = gifRange();
  const number = (n) => String(n).padStart(Math.max(3, String(lastFrame()).length), "0");
  const name = first === 0 && last === lastFrame()
    ? `${baseName()}.gif`
    : `${baseName()}-${number(first)}-${number(last)}.gif`;
  await withProgress("Making the GIF", async (onProgress) => {
    const blob = await page.core.gif({
      first, last, fps: currentFps(), loops: $("loop").checked ? 0 : 1, onProgress,
    });
    const messages = page.core.messages();
    const lines = coreMessageLines(messages, page.fileName);
    if (page.core.gifNotice) lines.push({ line: page.core.gifNotice, kind: "plain" });
    if (lines.length) showMessages(lines);
    if (blob) saveBlob(blob, name);
  });
}

// ---- wiring ------------------------------------------------------------------------

function wireDropping() {
  const overlay = $("drop-overlay");
  let depth = 0;
  const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes("Files");
  document.addEventListener("dragenter", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    ++depth;
    overlay.hidden = page.busy;
  });
  document.addEventListener("dragover", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = page.busy ? "none" : "copy";
  });
  document.addEventListener("dragleave", () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) overlay.hidden = true;
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    depth = 0;
    overlay.hidden = true;
    const file = event.dataTransfer?.files?.[0];
    if (file && !page.busy) openFile(file);
  });
}

function wire() {
  $("file-input").addEventListener("change", (event) => {
    const file = event.target.files?.[0];
    if (file) openFile(file);
    event.target.value = "";  // the same file again is a new choice
  });
  $("play").addEventListener("click", () => (page.playing ? pause() : play()));
  $("step-back").addEventListener("click", () => step(-1));
  $("step-forward").addEventListener("click", () => step(1));
  $("slider").addEventListener("input", (event) => goTo(Number(event.target.value)));
  $("zoom").addEventListener("change", applyZoom);
  window.addEventListener("resize", () => { if ($("zoom").value === "fit") applyZoom(); });
  $("fps").addEventListener("change", () => {
    setFps(currentFps());
    if (page.playing) {  // the new rate counts from the frame shown now
      page.play.startTime = null;
      page.play.startFrame = page.frame;
    }
    rememberFrameInLink();
  });
  $("download-bmp").addEventListener("click", saveFrameBmp);
  $("download-png").addEventListener("click", saveFramePng);
  $("download-zip-bmp").addEventListener("click", () => saveZip("bmp"));
  $("download-zip-png").addEventListener("click", () => saveZip("png"));
  $("download-gif").addEventListener("click", saveGif);
  document.addEventListener("keydown", onKeyDown);
  // A Space that played or paused must not also press the focused button.
  document.addEventListener("keyup", (event) => {
    if (event.key === " " && event.target instanceof HTMLButtonElement) event.preventDefault();
  });
  wireDropping();
}

async function start() {
  setControlsEnabled();
  wire();
  try {
    page.core = await VarnockCore.create();
  } catch (error) {
    showMessages([{ line: `The Varnock core could not be started: ${error.message}`, kind: "error" }]);
    throw error;
  }
  await openLink(new URLSearchParams(location.search));
}

// For scripts that drive the page (tests, speed checks): the state and the
// figures the page measures, and a way to open bytes as a file.
window.varnock = {
  page,
  ready: start(),
  openBytes: (name, bytes) => openBytes(name, bytes),
  goTo,
  play,
  pause,
};
