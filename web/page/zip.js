// A ZIP archive made one entry at a time, never held whole by the page.
// fflate's streaming Zip (fflate.js, from npm) writes the records: entries
// stored as they are (the pictures are BMPs, small to compress but slow, or
// PNGs, compressed already), each CRC computed as its bytes pass and written
// after them, ZIP64 records past 4 GiB or 65535 entries. What it hands back
// is written, piece by piece, to where the archive is kept before the next
// piece is taken, so the page's pieces (views of the core's memory) are done
// with when the call returns:
//
// - a file of the page's private storage (the Origin Private File System),
//   written through a stream, where the browser has it: Chromium, Firefox
//   and Safari do, with no picker and no permission to ask for, and the
//   archive lies on disk, however large it grows;
// - elsewhere, a Blob made of one Blob per write: the browser keeps the
//   bytes outside the page, but Chromium gives up on Blobs past its
//   in-memory quota (some 512 MiB here).
import { Zip, ZipPassThrough } from "./fflate.js";

// Where the archive's bytes go: a private file, or Blobs in memory.
class BlobParts {
  constructor() { this.parts = []; }
  async write(pieces) { this.parts.push(new Blob(pieces)); }
  async finish(type) { return new Blob(this.parts, { type }); }
  async abandon() { this.parts = []; }
}

const storedName = "varnock-archive.zip";

class PrivateFile {
  static async open() {
    try {
      const folder = await navigator.storage.getDirectory();
      // The last archive saved stays until the next is made: its download
      // may read it for a while.
      await folder.removeEntry(storedName).catch(() => {});
      const handle = await folder.getFileHandle(storedName, { create: true });
      if (!handle.createWritable) return null;
      return new PrivateFile(folder, handle, await handle.createWritable());
    } catch {
      return null;
    }
  }

  constructor(folder, handle, stream) {
    Object.assign(this, { folder, handle, stream });
  }

  async write(pieces) {
    for (const piece of pieces) await this.stream.write(piece);
  }

  async finish(type) {
    await this.stream.close();
    const file = await this.handle.getFile();
    return type === file.type ? file : new Blob([file], { type });
  }

  async abandon() {
    await this.stream.abort().catch(() => {});
    await this.folder.removeEntry(storedName).catch(() => {});
  }
}

// An entry whose CRC and size the caller knows already, in fflate's own
// form of an input: its bytes pass unhashed.
function knownEntry(name, { crc, size }) {
  let passed = 0;
  return {
    filename: name, compression: 0, crc, size,
    push(bytes, final) {
      passed += bytes.length;
      if (final && passed !== size) throw new Error(`${name}: ${passed} bytes, not the ${size} announced`);
      this.ondata(null, bytes, final);
    },
  };
}

const earliest = new Date(1980, 0, 1).getTime();
const latest = new Date(2099, 11, 31, 23, 59, 58).getTime();

export class ZipWriter {
  // A writer into the page's private storage when the browser has it, else
  // into Blobs.
  static async create({ inMemory = false } = {}) {
    const sink = (!inMemory && globalThis.navigator?.storage?.getDirectory && (await PrivateFile.open())) ||
                 new BlobParts();
    return new ZipWriter(sink);
  }

  // `sink`: write(pieces), finish(type) giving the archive, abandon().
  constructor(sink) {
    this.sink = sink;
    // Every entry's time: now, within the years fflate writes (a ZIP's
    // time starts in 1980), so that a clock set wrong costs no archive.
    this.time = new Date(Math.min(Math.max(Date.now(), earliest), latest));
    this.ready = [];
    this.failure = null;
    this.zip = new Zip((error, piece) => {
      if (error) this.failure ??= error;
      else if (piece.length) this.ready.push(piece);
    });
  }

  // Starts the entry `name`. Its bytes follow through write(piece), a byte
  // array or a Blob, each taken by the time the promise settles; close()
  // ends it. With `known` ({ crc, size }) its bytes are not hashed again.
  entry(name, known = null) {
    const file = known ? knownEntry(name, known) : new ZipPassThrough(name);
    file.mtime = this.time;
    this.zip.add(file);
    if (this.failure) throw this.failure;
    return {
      write: async (piece) => {
        file.push(piece instanceof Blob ? new Uint8Array(await piece.arrayBuffer()) : piece, false);
        await this.flush();
      },
      // The entry's data descriptor goes out with the next entry's first
      // bytes, in one write: an archive in memory costs one Blob an entry.
      close: async () => file.push(new Uint8Array(0), true),
    };
  }

  // The entry `name` made of `pieces`, byte arrays or Blobs.
  async add(name, pieces) {
    const entry = this.entry(name);
    for (const piece of pieces) await entry.write(piece);
    await entry.close();
  }

  async flush() {
    if (this.failure) throw this.failure;
    const pieces = this.ready;
    this.ready = [];
    await this.sink.write(pieces);
  }

  // Lets go of what was written, when the archive is not finished.
  abandon() {
    return this.sink.abandon();
  }

  // The archive: the entries, then fflate's central directory and its end.
  async finish(type = "application/zip") {
    this.zip.end();
    await this.flush();
    return this.sink.finish(type);
  }
}
