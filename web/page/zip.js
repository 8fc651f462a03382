// A ZIP archive made one entry at a time, never held whole by the page: each
// entry is stored as it is (the pictures are BMPs, small to compress but
// slow, or PNGs, compressed already), its CRC computed before its header is
// written, and its bytes handed at once to where the archive is kept:
//
// - a file of the page's private storage (the Origin Private File System),
//   written through a stream, where the browser has it: Chromium, Firefox
//   and Safari do, with no picker and no permission to ask for, and the
//   archive lies on disk, however large it grows;
// - elsewhere, a Blob made of one Blob per entry: the browser keeps each
//   entry's bytes outside the page, but Chromium gives up on Blobs past its
//   in-memory quota (some 512 MiB here).
//
// Offsets past 4 GiB get ZIP64 records.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// The CRC-32 of ZIP and PNG, over the byte arrays one after the other; with
// `before`, the CRC of the bytes before them, continued.
export function crc32(pieces, before = 0) {
  let crc = (before ^ 0xffffffff) >>> 0;
  for (const bytes of pieces) {
    for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const encoder = new TextEncoder();
const maxField = 0xffffffff;

function dosTime(date) {
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: (Math.max(date.getFullYear() - 1980, 0) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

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

export class ZipWriter {
  // A writer into the page's private storage when the browser has it, else
  // into Blobs. `zip64From`: offsets from this on get ZIP64 records.
  static async create({ zip64From = maxField, inMemory = false } = {}) {
    const sink = (!inMemory && globalThis.navigator?.storage?.getDirectory && (await PrivateFile.open())) ||
                 new BlobParts();
    return new ZipWriter(sink, zip64From);
  }

  constructor(sink, zip64From) {
    this.sink = sink;
    this.zip64From = zip64From;
    this.entries = [];
    this.offset = 0;
    this.stamp = dosTime(new Date());
  }

  get kept() { return this.sink instanceof PrivateFile ? "file" : "memory"; }

  // Adds the entry `name` made of `pieces` (byte arrays, or Blobs whose
  // bytes `crc` and `size` describe); the pieces are taken by the time the
  // promise settles, so arrays may be reused afterwards. An entry is below 4 GiB.
  async add(name, pieces, { crc = crc32(pieces), size = pieces.reduce((n, p) => n + (p.byteLength ?? p.size), 0) } = {}) {
    const nameBytes = encoder.encode(name);
    const header = new Uint8Array(30 + nameBytes.length);
    const view = new DataView(header.buffer);
    view.setUint32(0, 0x04034b50, true);
    view.setUint16(4, 20, true);          // version needed: stored entries
    view.setUint16(6, 0x0800, true);      // the name is UTF-8
    view.setUint16(8, 0, true);           // stored
    view.setUint16(10, this.stamp.time, true);
    view.setUint16(12, this.stamp.date, true);
    view.setUint32(14, crc, true);
    view.setUint32(18, size, true);
    view.setUint32(22, size, true);
    view.setUint16(26, nameBytes.length, true);
    header.set(nameBytes, 30);
    await this.sink.write([header, ...pieces]);
    this.entries.push({ nameBytes, crc, size, offset: this.offset });
    this.offset += header.length + size;
  }

  // Lets go of what was written, when the archive is not finished.
  abandon() {
    return this.sink.abandon();
  }

  // The archive: the entries, the central directory and its end.
  async finish(type = "application/zip") {
    const records = [];
    const directoryOffset = this.offset;
    let directoryBytes = 0;
    for (const entry of this.entries) {
      const far = entry.offset >= this.zip64From;
      const record = new Uint8Array(46 + entry.nameBytes.length + (far ? 12 : 0));
      const view = new DataView(record.buffer);
      view.setUint32(0, 0x02014b50, true);
      view.setUint16(4, far ? 45 : 20, true);   // made by: the version its records need
      view.setUint16(6, far ? 45 : 20, true);
      view.setUint16(8, 0x0800, true);
      view.setUint16(10, 0, true);
      view.setUint16(12, this.stamp.time, true);
      view.setUint16(14, this.stamp.date, true);
      view.setUint32(16, entry.crc, true);
      view.setUint32(20, entry.size, true);
      view.setUint32(24, entry.size, true);
      view.setUint16(28, entry.nameBytes.length, true);
      view.setUint16(30, far ? 12 : 0, true);
      view.setUint32(42, far ? maxField : entry.offset, true);
      record.set(entry.nameBytes, 46);
      if (far) {
        const extra = 46 + entry.nameBytes.length;
        view.setUint16(extra, 0x0001, true);  // ZIP64: the offset alone
        view.setUint16(extra + 2, 8, true);
        view.setBigUint64(extra + 4, BigInt(entry.offset), true);
      }
      records.push(record);
      directoryBytes += record.length;
    }
    const count = this.entries.length;
    const zip64 = count >= 0xffff || directoryOffset >= this.zip64From || directoryBytes >= this.zip64From;
    const end = new Uint8Array((zip64 ? 56 + 20 : 0) + 22);
    const view = new DataView(end.buffer);
    let at = 0;
    if (zip64) {
      const recordOffset = directoryOffset + directoryBytes;
      view.setUint32(0, 0x06064b50, true);
      view.setBigUint64(4, 44n, true);
      view.setUint16(12, 45, true);
      view.setUint16(14, 45, true);
      view.setBigUint64(24, BigInt(count), true);
      view.setBigUint64(32, BigInt(count), true);
      view.setBigUint64(40, BigInt(directoryBytes), true);
      view.setBigUint64(48, BigInt(directoryOffset), true);
      view.setUint32(56, 0x07064b50, true);
      view.setBigUint64(64, BigInt(recordOffset), true);
      view.setUint32(72, 1, true);
      at = 76;
    }
    view.setUint32(at, 0x06054b50, true);
    view.setUint16(at + 8, zip64 ? 0xffff : count, true);
    view.setUint16(at + 10, zip64 ? 0xffff : count, true);
    view.setUint32(at + 12, zip64 ? maxField : directoryBytes, true);
    view.setUint32(at + 16, zip64 ? maxField : directoryOffset, true);
    await this.sink.write([...records, end]);
    this.entries = [];
    return this.sink.finish(type);
  }
}
