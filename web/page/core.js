// The Varnock core, compiled to WebAssembly, behind a small class: load a
// delta file from its bytes, ask what it holds, show a frame, get its BMP.
import createVarnockCore from "./varnock-core.js";

// A key frame may declare at most this much of pixels, as in varnock-cli.
export const defaultMaxPictureMiB = 256;

// Where a file's bytes are put for the core to read: the module's in-memory
// file system keeps them in the script's memory, not in the module's.
const inputPath = "/input.dlt";

export class VarnockCore {
  static async create() {
    const module = await createVarnockCore({
      // The core's messages come back through varnock_messages_json; nothing
      // it prints is meant for the user.
      print: () => {},
      printErr: (text) => console.warn(text),
    });
    return new VarnockCore(module);
  }

  constructor(module) {
    this.module = module;
  }

  // Loads the file's bytes. Returns { loaded, info, messages }: `info` has
  // the fields of `varnock-cli info --json`; `messages` the core's messages
  // ({ text, style, reason }), also when the file loaded but is damaged.
  // The core reads `bytes` once, in place; the caller lets go of them.
  load(bytes, maxPictureMiB = defaultMaxPictureMiB) {
    return this.withFile(inputPath, bytes, () => {
      const loaded = this.module._varnock_load(this.text(inputPath), maxPictureMiB) === 1;
      return { loaded, info: this.json(this.module._varnock_info_json()), messages: this.messages() };
    });
  }

  // The same for a File, read piece by piece; `onProgress(bytesRead, size)`
  // follows the reading. With `onKeyFrame`, the key frame is made from the
  // bytes read so far as soon as they hold it, and onKeyFrame() called to
  // show it (imageData(), width, height) while the rest is read. Null when
  // `stillWanted()` says no once it is read (another file was chosen).
  async loadFile(file, { onProgress = () => {}, stillWanted = () => true, onKeyFrame = null,
                         maxPictureMiB = defaultMaxPictureMiB } = {}) {
    const size = file.size;
    let bytes = this.room(size);
    if (!bytes) return this.refused(size);
    // The bytes the key frame needs, once known; the first piece tells.
    let keyFrameEnd = onKeyFrame ? Math.min(size, 1 << 16) : Infinity;
    let read = 0;
    try {
      // Read into the buffer itself where the browser can (a "byob" reader),
      // else piece by piece: pieces are garbage that may pile up until the
      // script's memory is next collected.
      let reader = null;
      try {
        reader = file.stream().getReader({ mode: "byob" });
      } catch {
        reader = null;
      }
      const pieces = reader ? null : file.stream().getReader();
      for (;;) {
        if (read >= size) break;
        if (reader) {
          const { done, value } = await reader.read(new Uint8Array(bytes.buffer, read, Math.min(size - read, 1 << 22)));
          if (done) break;
          bytes = new Uint8Array(value.buffer);  // the read hands the buffer back anew
          read += value.byteLength;
        } else {
          const { done, value } = await pieces.read();
          if (done) break;
          const piece = value.subarray(0, Math.min(value.byteLength, size - read));
          bytes.set(piece, read);
          read += piece.byteLength;
        }
        onProgress(read, size);
        if (read >= keyFrameEnd && stillWanted()) {
          const needed = this.preview(bytes.subarray(0, read), maxPictureMiB);
          keyFrameEnd = needed > read && needed <= size ? needed : Infinity;
          if (needed === 0) onKeyFrame();
        }
      }
    } catch (error) {
      return { loaded: false, info: null, messages: [this.message("cannotOpenDeltaFile", error.message)] };
    }
    if (!stillWanted()) return null;
    return this.load(bytes.subarray(0, read), maxPictureMiB);
  }

  // A buffer for a file of `size` bytes; null for one larger than the
  // format holds, or when the browser has no memory for it.
  room(size) {
    if (size > 0x7fffffff) return null;
    try {
      return new Uint8Array(size);
    } catch {
      return null;
    }
  }

  refused(size) {
    this.module._varnock_refuse(size);
    return { loaded: false, info: null, messages: this.messages() };
  }

  // Runs `work` with `bytes` as the file at `path` of the module's file
  // system (owned, not copied), and removes the file afterwards.
  withFile(path, bytes, work) {
    const { FS } = this.module;
    FS.writeFile(path, bytes, { canOwn: true });
    try {
      return work();
    } finally {
      FS.unlink(path);
    }
  }

  // `value` (a short text of the page's own) as a C string in the module's
  // memory, for the call that follows.
  text(value) {
    const m = this.module;
    const room = 256;
    this.textRoom ??= m._malloc(room);
    m.stringToUTF8(value, this.textRoom, room);
    return this.textRoom;
  }

  // The key frame from `head`, the first bytes of a file: 0 when it is
  // ready to show, the number of first bytes it needs when these are too
  // few, -1 when they give none.
  preview(head, maxPictureMiB) {
    return this.withFile("/head.dlt", head,
                         () => this.module._varnock_preview(this.text("/head.dlt"), maxPictureMiB));
  }

  messages() {
    return this.json(this.module._varnock_messages_json());
  }

  // A message of the core's table that the page says itself, by its name
  // ("cannotOpenDeltaFile", "invalidDeltaFile"), in the form messages() gives.
  message(name, reason = "") {
    const m = this.module;
    const room = reason.length * 4 + 1;  // any UTF-8 form of it fits
    const said = m._malloc(room);
    try {
      m.stringToUTF8(reason, said, room);
      return this.json(m._varnock_message_json(this.text(name), said));
    } finally {
      m._free(said);
    }
  }

  json(pointer) {
    return JSON.parse(this.module.UTF8ToString(pointer));
  }

  get frameCount() { return this.module._varnock_frame_count(); }
  get currentFrame() { return this.module._varnock_current_frame(); }
  // The frame's size in pixels.
  get width() { return this.module._varnock_width(); }
  get height() { return this.module._varnock_height(); }
  // The size of imageData()'s picture: the frame's, or for a picture larger than
  // the core shows, every `displayStep`-th pixel of every displayStep-th row.
  get displayWidth() { return this.module._varnock_display_width(); }
  get displayHeight() { return this.module._varnock_display_height(); }
  get displayStep() { return this.module._varnock_display_step(); }

  // Shows frame `index` (decoding as far as needed); returns the frame shown.
  seek(index) {
    return this.module._varnock_seek(index);
  }

  // The frame shown as ImageData of displayWidth x displayHeight, top row
  // first. Its pixels are the module's memory, not a copy: draw it before
  // the next call into the core.
  imageData() {
    const m = this.module;
    const width = this.displayWidth;
    const height = this.displayHeight;
    const pixels = new Uint8ClampedArray(m.HEAPU8.buffer, m._varnock_rgba(), width * height * 4);
    return new ImageData(pixels, width, height);
  }

  // A GIF of frames `first` to `last` (varnock-cli animate's writer), made a
  // few frames at a time: `onProgress(done, total)` may return false to stop.
  // The GIF as a Blob, or null when it failed (see messages()) or was
  // stopped. Its bytes leave the module as they are made.
  async gif({ first, last, fps, loops = 0, scale = 1, onProgress = () => true }) {
    const m = this.module;
    const rate = Number(fps.toFixed(3)).toString();
    this.gifNotice = "";
    if (!m._varnock_gif_begin(first, last, this.text(rate), loops, scale)) return null;
    // Said to the user beside the GIF: what the file does otherwise than asked.
    this.gifNotice = m.UTF8ToString(m._varnock_gif_notice());
    const parts = [];
    const take = () => {
      const size = m._varnock_gif_byte_count();
      if (size > 0) parts.push(new Blob([m.HEAPU8.subarray(m._varnock_gif_bytes(), m._varnock_gif_bytes() + size)]));
      m._varnock_gif_taken();
    };
    const total = last - first + 1;
    for (let reached = first; reached < last;) {
      if (onProgress(reached - first + 1, total) === false) {
        m._varnock_gif_release();
        return null;
      }
      // Some 30 ms of frames at a time, then the page repaints.
      const until = performance.now() + 30;
      while (reached >= 0 && reached < last && performance.now() < until) reached = m._varnock_gif_step(1);
      if (reached < 0) return null;
      take();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    onProgress(total, total);
    const finished = m._varnock_gif_finish() === 1;
    if (finished) take();
    m._varnock_gif_release();
    return finished ? new Blob(parts, { type: "image/gif" }) : null;
  }

  // The frame shown as the BMP file varnock-cli convert writes for it: views
  // of the frame's own memory, at most 16 MiB each so that a stream takes
  // them without a copy of the whole picture, to be taken before the next
  // call into the core; null when nothing is loaded.
  picturePieces() {
    const m = this.module;
    const body = m._varnock_picture_body();
    if (!body) return null;
    const head = m._varnock_picture_head();
    const pieces = [m.HEAPU8.subarray(head, head + m._varnock_picture_head_bytes())];
    const end = body + m._varnock_picture_body_bytes();
    for (let at = body; at < end; at += 16 << 20) pieces.push(m.HEAPU8.subarray(at, Math.min(at + (16 << 20), end)));
    return pieces;
  }

  // The same as a Blob, or null.
  pictureBlob() {
    const pieces = this.picturePieces();
    return pieces ? new Blob(pieces, { type: "image/bmp" }) : null;
  }
}
