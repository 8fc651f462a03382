// The page's ZIP writer (zip.js over fflate's streaming Zip, as the build
// puts them in build-web/web/) read back by readers of their own, Python's
// zipfile and unzip: names, bytes and CRCs; archives past 4 GiB and past
// 65535 entries, which need ZIP64 records. The archives past 4 GiB are sparse
// files: their big entries are zeros, left as holes, of a CRC known before.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, ftruncateSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { crc32 } from "node:zlib";

const webFolder = process.env.VARNOCK_WEB ?? resolve(import.meta.dirname, "../../build-web/web");
const { ZipWriter } = await import(join(webFolder, "zip.js"));

let folder;
before(() => { folder = mkdtempSync(join(tmpdir(), "varnock-zip-")); });
after(() => rmSync(folder, { recursive: true, force: true }));

const python = (script, ...args) => {
  const run = spawnSync("python3", ["-c", script, ...args], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
};
const unzipTest = (path, ...names) => {
  const run = spawnSync("unzip", ["-tq", path, ...names], { encoding: "utf8" });
  assert.equal(run.status, 0, `${run.stdout}${run.stderr}`);
  assert.match(run.stdout, /^No errors detected/);
};
const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
// Python printing the ZIP64 end record's counts, the directory's size and
// its offset, found through the locator before the end record.
const zip64End = `
import struct
with open(sys.argv[1], "rb") as f:
    f.seek(-22 - 20, 2)
    locator = f.read(20)
    assert locator[:4] == b"PK\\x06\\x07", locator
    (record,) = struct.unpack("<Q", locator[8:16])
    f.seek(record)
    assert f.read(4) == b"PK\\x06\\x06"
    f.seek(record + 24)
    print(*struct.unpack("<QQQQ", f.read(32)))
`;

test("entries of arrays and Blobs, each piece taken before its write settles, read back by zipfile and unzip", async () => {
  const zip = await ZipWriter.create({ inMemory: true });
  const big = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) & 255);
  const blobBytes = new TextEncoder().encode("made elsewhere");
  const frame = zip.entry("frame000.bmp");
  await frame.write(big.subarray(0, 1000));
  await frame.write(big.subarray(1000));
  await frame.close();
  await zip.add("frame001.png", [new Blob([blobBytes])]);
  await zip.add("empty.bmp", []);
  // One array written twice with other bytes, as the page writes views of
  // the core's memory, which the next frame overwrites.
  const reused = new Uint8Array([1, 2, 3]);
  await zip.add("näme.bmp", [reused]);
  reused.set([4, 5, 6]);
  await zip.add("frame003.bmp", [reused, new Uint8Array()]);
  const path = join(folder, "small.zip");
  writeFileSync(path, new Uint8Array(await (await zip.finish()).arrayBuffer()));
  assert.equal(python(`
import sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.file_size, i.compress_type, hashlib.sha256(z.read(i)).hexdigest())
`, path), [
    `frame000.bmp 70000 0 ${digest(big)}`,
    `frame001.png ${blobBytes.length} 0 ${digest(blobBytes)}`,
    `empty.bmp 0 0 ${digest(new Uint8Array())}`,
    `näme.bmp 3 0 ${digest(new Uint8Array([1, 2, 3]))}`,
    `frame003.bmp 3 0 ${digest(new Uint8Array([4, 5, 6]))}`,
    "",
  ].join("\n"));
  unzipTest(path);
});

test("a clock before 1980 or past 2099: the entries get the nearest time a ZIP holds", async (t) => {
  for (const [now, expected] of [[new Date(1975, 5, 1), "(1980, 1, 1, 0, 0, 0)"], [new Date(2150, 0, 1), "(2099, 12, 31, 23, 59, 58)"]]) {
    t.mock.timers.enable({ apis: ["Date"], now });
    const zip = await ZipWriter.create({ inMemory: true });
    t.mock.timers.reset();
    await zip.add("frame000.bmp", [new Uint8Array([1, 2, 3])]);
    const path = join(folder, "clock.zip");
    writeFileSync(path, new Uint8Array(await (await zip.finish()).arrayBuffer()));
    assert.equal(python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(z.infolist()[0].date_time, z.read("frame000.bmp"))
`, path), `${expected} b'\\x01\\x02\\x03'\n`);
  }
});

// Where the archive's bytes go: a file in which the pieces of `zeros` are
// holes, so that gigabytes of them cost neither the disk nor the time.
function sparseFile(path, zeros) {
  const fd = openSync(path, "w");
  let at = 0;
  return {
    async write(pieces) {
      for (const piece of pieces) {
        if (piece.buffer !== zeros.buffer) writeSync(fd, piece, 0, piece.length, at);
        at += piece.length;
      }
    },
    async finish() { ftruncateSync(fd, at); closeSync(fd); return at; },
    async abandon() { closeSync(fd); },
  };
}

const gib4 = 2 ** 32;
const zeros = new Uint8Array(64 << 20);
function zeroCrc(size) {
  let crc = 0;
  for (let left = size; left > 0; left -= zeros.length) crc = crc32(zeros.subarray(0, Math.min(left, zeros.length)), crc);
  return crc;
}
// Each entry: its 30-byte header, its name, its bytes, a 16-byte descriptor.
const entryBytes = (name, size) => 30 + Buffer.byteLength(name) + size + 16;

for (const { what, bigs } of [
  { what: "two entries of 2.2 GB, the small ones after 4 GiB", bigs: [2.2e9, 2.2e9] },
  { what: "the next header at 4 GiB exactly", bigs: [gib4 - entryBytes("zero0.bmp", 0)] },
  { what: "the next header a byte before 4 GiB, the directory after it", bigs: [gib4 - 1 - entryBytes("zero0.bmp", 0)] },
]) {
  test(`past 4 GiB, ZIP64 records: ${what}`, async () => {
    const path = join(folder, "past4gib.zip");
    const zip = new ZipWriter(sparseFile(path, zeros));
    const expected = [];
    let offset = 0;
    for (const [i, size] of bigs.entries()) {
      const name = `zero${i}.bmp`;
      const entry = zip.entry(name, { crc: zeroCrc(size), size });
      for (let left = size; left > 0; left -= zeros.length) await entry.write(zeros.subarray(0, Math.min(left, zeros.length)));
      await entry.close();
      expected.push(`${name} ${size} ${offset}`);
      offset += entryBytes(name, size);
    }
    const small = [["after000.bmp", new Uint8Array([1, 2, 3])], ["after001.bmp", new Uint8Array(5000).fill(9)]];
    for (const [name, bytes] of small) {
      await zip.add(name, [bytes]);
      expected.push(`${name} ${bytes.length} ${offset} ${digest(bytes)}`);
      offset += entryBytes(name, bytes.length);
    }
    const total = await zip.finish();
    assert.ok(offset >= gib4 - 1);
    // Only the small entries are read (their CRCs checked): the zeros would take a minute.
    assert.equal(python(`
import sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        line = f"{i.filename} {i.file_size} {i.header_offset}"
        if not i.filename.startswith("zero"):
            line += " " + hashlib.sha256(z.read(i)).hexdigest()
        print(line)
${zip64End}`, path), [...expected, `${expected.length} ${expected.length} ${total - offset - 98} ${offset}`, ""].join("\n"));
    unzipTest(path, ...small.map(([name]) => name));
  });
}

test("more entries than the end record counts (65535): ZIP64 records", async () => {
  const count = 65536;  // the first the end record cannot hold
  const pieces = [];
  const zip = new ZipWriter({ async write(more) { pieces.push(...more); }, async finish() { return new Blob(pieces); } });
  for (let i = 0; i < count; ++i) await zip.add(`f${String(i).padStart(5, "0")}.bmp`, [new Uint8Array([i & 255])]);
  const path = join(folder, "many.zip");
  writeFileSync(path, new Uint8Array(await (await zip.finish()).arrayBuffer()));
  const directory = count * (46 + "f00000.bmp".length);
  assert.equal(python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    print(len(names), names[-1], z.read(names[-1])[0], z.testzip())
${zip64End}`, path), `${count} f65535.bmp ${65535 & 255} None\n${count} ${count} ${directory} ${count * entryBytes("f00000.bmp", 1)}\n`);
  unzipTest(path);
  // unzip tests only the entries the end record counts, and says nothing of the others.
  assert.match(spawnSync("zipinfo", ["-h", path], { encoding: "utf8" }).stdout, new RegExp(`number of entries: ${count}\\n`));
});
