// The page's ZIP writer (web/page/zip.js) read back by Python's zipfile, an
// independent reader: names, bytes and CRCs, with and without the ZIP64
// records that archives past 4 GiB need (forced here from the first offset).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { ZipWriter, crc32 } from "../../web/page/zip.js";

test("crc32 is the CRC of ZIP and PNG", () => {
  assert.equal(crc32([new TextEncoder().encode("123456789")]), 0xcbf43926);
  assert.equal(crc32([new TextEncoder().encode("1234"), new TextEncoder().encode("56789")]), 0xcbf43926);
  assert.equal(crc32([]), 0);
  assert.equal(crc32([new TextEncoder().encode("56789")], crc32([new TextEncoder().encode("1234")])), 0xcbf43926);
});

for (const { what, zip64From } of [
  { what: "plain records", zip64From: undefined },
  { what: "ZIP64 records", zip64From: 0 },
  { what: "ZIP64 records from the second entry on", zip64From: 40 },
]) {
  test(`entries of arrays and Blobs, ${what}, read back by Python's zipfile`, async () => {
    const folder = mkdtempSync(join(tmpdir(), "varnock-zip-"));
    try {
      const zip = await ZipWriter.create({ zip64From, inMemory: true });
      const big = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) & 255);
      const blobBytes = new TextEncoder().encode("made elsewhere");
      await zip.add("frame000.bmp", [big.subarray(0, 1000), big.subarray(1000)]);
      await zip.add("frame001.png", [new Blob([blobBytes])], { crc: crc32([blobBytes]), size: blobBytes.length });
      await zip.add("empty.bmp", []);
      await zip.add("näme.bmp", [new Uint8Array([1, 2, 3])]);
      const archive = await zip.finish();
      const path = join(folder, "a.zip");
      const bytes = new Uint8Array(await archive.arrayBuffer());
      writeFileSync(path, bytes);
      const zip64End = Buffer.from(bytes).includes(Buffer.from([0x50, 0x4b, 0x06, 0x06]));
      assert.equal(zip64End, zip64From !== undefined, "a ZIP64 end record exactly when asked for");
      const run = spawnSync("python3", ["-c", `
import sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.file_size, i.compress_type, hashlib.sha256(z.read(i)).hexdigest())
`, path], { encoding: "utf8" });
      assert.equal(run.status, 0, run.stderr);
      const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
      assert.equal(run.stdout, [
        `frame000.bmp 70000 0 ${digest(big)}`,
        `frame001.png ${blobBytes.length} 0 ${digest(blobBytes)}`,
        `empty.bmp 0 0 ${digest(new Uint8Array())}`,
        `näme.bmp 3 0 ${digest(new Uint8Array([1, 2, 3]))}`,
        "",
      ].join("\n"));
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
}
