// What the page's tests share: a static server for the page and the test's
// own files, BMP pictures read and written, delta files made with the CLI.
import { execFileSync, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { extname, join, normalize, sep } from "node:path";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".wasm": "application/wasm",
  ".png": "image/png",
};

// Serves `roots` ({ "/": folder, "/files/": folder }) on 127.0.0.1 at a free
// port. Every request's path is kept in `server.requests`.
export async function serveFolders(roots) {
  const requests = [];
  const prefixes = Object.keys(roots).sort((a, b) => b.length - a.length);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    requests.push(path);
    const prefix = prefixes.find((p) => path.startsWith(p));
    const relative = normalize(path.slice(prefix.length) || "index.html");
    const file = join(roots[prefix], relative);
    if (relative.startsWith("..") || !file.startsWith(roots[prefix] + sep) && file !== roots[prefix]) {
      response.writeHead(403).end();
      return;
    }
    try {
      const target = statSync(file).isDirectory() ? join(file, "index.html") : file;
      const body = readFileSync(target);
      response.writeHead(200, { "Content-Type": types[extname(target)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// An uncompressed bottom-up 8-bit BMP's pixels as RGBA, top row first.
export function bmpToRgba(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const offset = view.getUint32(10, true);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const stride = Math.ceil(width / 4) * 4;
  const palette = 14 + view.getUint32(14, true);
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = offset + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const entry = palette + 4 * bytes[row + x];
      const at = 4 * (y * width + x);
      rgba[at] = bytes[entry + 2];
      rgba[at + 1] = bytes[entry + 1];
      rgba[at + 2] = bytes[entry];
      rgba[at + 3] = 255;
    }
  }
  return { width, height, rgba };
}

// An 8-bit BMP of `width` x `height` with `palette` (256 [r, g, b]) and
// `index(x, y)` for each pixel, y counted from the top.
export function makeBmp(width, height, palette, index) {
  const stride = Math.ceil(width / 4) * 4;
  const size = 1078 + stride * height;
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x42;
  bytes[1] = 0x4d;
  view.setUint32(2, size, true);
  view.setUint32(10, 1078, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 8, true);
  view.setUint32(34, stride * height, true);
  view.setUint32(46, 256, true);
  palette.forEach(([r, g, b], i) => {
    bytes[54 + 4 * i] = b;
    bytes[55 + 4 * i] = g;
    bytes[56 + 4 * i] = r;
  });
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) bytes[1078 + (height - 1 - y) * stride + x] = index(x, y);
  return bytes;
}

// A delta file of `frames` pictures made by `varnock-cli encode`.
export function encodeDelta(cli, folder, name, { width, height, frames, elementBytes, picture }) {
  const palette = Array.from({ length: 256 }, (_, i) => [(i * 37) & 255, (i * 91 + 17) & 255, (255 - i * 13) & 255]);
  const files = [];
  for (let f = 0; f < frames; ++f) {
    const file = join(folder, `${name}-in${String(f).padStart(3, "0")}.bmp`);
    writeFileSync(file, makeBmp(width, height, palette, (x, y) => picture(x, y, f)));
    files.push(file);
  }
  const out = join(folder, `${name}.dlt`);
  execFileSync(cli, ["encode", "-o", out, "--element-bytes", String(elementBytes), ...files], { stdio: "ignore" });
  return out;
}

// The pictures `varnock-cli convert` writes for `delta`: bytes per frame.
export function convertPictures(cli, delta, prefix) {
  const run = spawnSync(cli, ["convert", delta, "-o", prefix, "-f", "%03d.bmp", "-q"], { encoding: "utf8" });
  return { status: run.status, stderr: run.stderr };
}

// What `varnock-cli info --json` says, and the lines it prints on stderr
// (run in `folder` so that the file is named as the page names it).
export function cliInfo(cli, folder, name) {
  const run = spawnSync(cli, ["info", "--json", name], { cwd: folder, encoding: "utf8" });
  return {
    status: run.status,
    info: run.stdout ? JSON.parse(run.stdout) : null,
    messages: run.stderr.split("\n").filter((l) => l).map((l) => l.replace(/^varnock-cli: /, "")),
  };
}

// The IFF chunks of a delta file, and the file made again from chunks.
export function chunksOf(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunks = [];
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, false);
    chunks.push({ id: String.fromCharCode(...bytes.subarray(at, at + 4)), data: bytes.slice(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  return chunks;
}

export function deltaFile(chunks) {
  const parts = chunks.map(({ id, data }) => {
    const part = new Uint8Array(8 + data.length + (data.length & 1));
    part.set([...id].map((c) => c.charCodeAt(0)), 0);
    new DataView(part.buffer).setUint32(4, data.length, false);
    part.set(data, 8);
    return part;
  });
  const body = parts.reduce((n, p) => n + p.length, 4);
  const out = new Uint8Array(8 + body);
  out.set([0x46, 0x4f, 0x52, 0x4d], 0);
  new DataView(out.buffer).setUint32(4, body, false);
  out.set([0x4f, 0x52, 0x56, 0x4f], 8);
  let at = 12;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
