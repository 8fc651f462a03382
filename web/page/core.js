// The Varnock core, compiled to WebAssembly, behind a small class: load a
// delta file from its bytes, ask what it holds, show a frame, get its BMP.
import createVarnockCore from "./varnock-core.js";

// A key frame may declare at most this much of pixels, as in varnock-cli.
export const defaultMaxPictureMiB = 256;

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
    const size = bytes.byteLength;
    const pointer = size > 0 ? m._malloc(size) : 0;
    if (size > 0 && !pointer) {
      return { loaded: false, info: null, messages: [{ text: "Out of memory", style: "error", reason: "" }] };
    }
    if (size > 0) m.HEAPU8.set(bytes, pointer);
    const loaded = m._varnock_load(pointer, size, maxPictureMiB) === 1;
    if (pointer) m._free(pointer);
    return { loaded, info: this.json(m._varnock_info_json()), messages: this.messages() };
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
