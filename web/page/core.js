// The Varnock core, compiled to WebAssembly, behind a small class: load a
// delta file from its bytes, ask what it holds, show a frame, get its BMP.
import createVarnockCore from "./varnock-core.js";

// A key frame may declare at most this much of pixels, as in varnock-cli.
export const defaultMaxPictureMiB = 256;

function outOfMemory() {
  return { loaded: false, info: null, messages: [{ text: "Out of memory", style: "error", reason: "" }] };
}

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
  load(bytes, maxPictureMiB = defaultMaxPictureMiB) {
    const m = this.module;
    const pointer = this.allocate(bytes.byteLength);
    if (pointer === null) return outOfMemory();
    if (pointer) m.HEAPU8.set(bytes, pointer);
    return this.loadAt(pointer, bytes.byteLength, maxPictureMiB);
  }

  // The same for a File, read piece by piece straight into the core's
  // memory; `onProgress(bytesRead, size)` follows the reading. Null when
  // `stillWanted()` says no once it is read (another file was chosen).
  async loadFile(file, { onProgress = () => {}, stillWanted = () => true, maxPictureMiB = defaultMaxPictureMiB } = {}) {
    const m = this.module;
    const size = file.size;
    const pointer = this.allocate(size);
    if (pointer === null) return outOfMemory();
    let read = 0;
    try {
      const reader = file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const piece = value.subarray(0, Math.min(value.byteLength, size - read));
        m.HEAPU8.set(piece, pointer + read);
        read += piece.byteLength;
        onProgress(read, size);
      }
    } catch (error) {
      if (pointer) m._free(pointer);
      return { loaded: false, info: null, messages: [{ text: "Cannot open deltafile", style: "error", reason: error.message }] };
    }
    if (!stillWanted()) {
      if (pointer) m._free(pointer);
      return null;
    }
    return this.loadAt(pointer, read, maxPictureMiB);
  }

  // Room for `size` bytes in the core's memory: 0 for none needed, null when there is none.
  allocate(size) {
    if (size <= 0) return 0;
    const pointer = this.module._malloc(size);
    return pointer || null;
  }

  // Loads the bytes at `pointer` and frees them.
  loadAt(pointer, size, maxPictureMiB) {
    const m = this.module;
    const loaded = m._varnock_load(pointer, size, maxPictureMiB) === 1;
    if (pointer) m._free(pointer);
    return { loaded, info: this.json(m._varnock_info_json()), messages: this.messages() };
  }

  // The key frame from the first bytes of a large file, to show while the
  // rest is read: true when rgba(), width and height are ready. Reads more
  // of the head once if the key frame reaches past the first piece.
  async preview(file, maxPictureMiB = defaultMaxPictureMiB) {
    let headBytes = Math.min(file.size, 1 << 16);
    for (let attempt = 0; attempt < 2; ++attempt) {
      const head = new Uint8Array(await file.slice(0, headBytes).arrayBuffer());
      const m = this.module;
      const pointer = m._malloc(Math.max(head.byteLength, 1));
      if (!pointer) return false;
      m.HEAPU8.set(head, pointer);
      const result = m._varnock_preview(pointer, head.byteLength, maxPictureMiB);
      m._free(pointer);
      if (result === 0) return true;
      if (result < 0 || result > file.size) return false;
      headBytes = result;
    }
    return false;
  }

  messages() {
    return this.json(this.module._varnock_messages_json());
  }

  json(pointer) {
    return JSON.parse(this.module.UTF8ToString(pointer));
  }

  get frameCount() { return this.module._varnock_frame_count(); }
  get currentFrame() { return this.module._varnock_current_frame(); }
  get width() { return this.module._varnock_width(); }
  get height() { return this.module._varnock_height(); }

  // Shows frame `index` (decoding as far as needed); returns the frame shown.
  seek(index) {
    return this.module._varnock_seek(index);
  }

  // The frame shown, width * height RGBA pixels, top row first. A view of
  // the module's memory: copy it before the next call into the core.
  rgba() {
    const m = this.module;
    const bytes = this.width * this.height * 4;
    const pointer = m._varnock_rgba();
    return m.HEAPU8.subarray(pointer, pointer + bytes);
  }

  // A GIF of frames `first` to `last` (varnock-cli animate's writer), made a
  // few frames at a time: `onProgress(done, total)` may return false to stop.
  // The GIF's bytes, or null when it failed (see messages()) or was stopped.
  async gif({ first, last, fps, loops = 0, scale = 1, onProgress = () => true }) {
    const m = this.module;
    const rate = Number(fps.toFixed(3)).toString();
    const text = m._malloc(rate.length + 1);
    m.stringToUTF8(rate, text, rate.length + 1);
    const begun = m._varnock_gif_begin(first, last, text, loops, scale);
    m._free(text);
    if (!begun) return null;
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
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    onProgress(total, total);
    const size = m._varnock_gif_finish();
    const bytes = size > 0 ? m.HEAPU8.slice(m._varnock_gif_bytes(), m._varnock_gif_bytes() + size) : null;
    m._varnock_gif_release();
    return bytes;
  }

  // The frame shown as the BMP file varnock-cli convert writes for it, or
  // null after a failure (see messages()).
  pictureBytes() {
    const m = this.module;
    const size = m._varnock_write_picture();
    if (size <= 0) return null;
    const bytes = m.FS.readFile(m.UTF8ToString(m._varnock_picture_path()));
    return bytes.length === size ? bytes : null;
  }
}
