// Saving what the page shows: the frame as BMP (the bytes varnock-cli
// convert writes) or PNG, every frame in one ZIP, the animation as a GIF.
import { Zip, ZipDeflate, ZipPassThrough } from "./vendor/fflate.js";

export function saveBlob(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy by the next turn of the event loop.
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// The picture names a conversion would give with a three-digit template,
// widened when the numbers need more digits.
export function pictureName(base, index, lastIndex, extension) {
  const digits = Math.max(3, String(lastIndex).length);
  return `${base}${String(index).padStart(digits, "0")}.${extension}`;
}

export function canvasPng(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("the browser made no PNG"))), "image/png");
  });
}

// Every frame, from the key frame on, as BMP or PNG files in one ZIP.
// `showFrame(index)` makes the core show a frame and returns its index;
// `onProgress(done, total)` may return false to stop (the result is null then).
export async function zipFrames({ core, base, kind, showFrame, onProgress }) {
  const total = core.frameCount;
  const chunks = [];
  let failure = null;
  let finished = null;
  const done = new Promise((resolve) => { finished = resolve; });
  const zip = new Zip((error, data, final) => {
    if (error) { failure = error; finished(); return; }
    chunks.push(data);
    if (final) finished();
  });
  const scratch = kind === "png" ? new OffscreenCanvas(core.width, core.height) : null;
  const context = scratch ? scratch.getContext("2d") : null;
  const image = scratch ? new ImageData(core.width, core.height) : null;

  for (let index = 0; index < total; ++index) {
    if (onProgress(index, total) === false) { zip.terminate(); return null; }
    if (showFrame(index) !== index) throw new Error(`frame ${index} could not be decoded`);
    const name = pictureName(base, index, total - 1, kind);
    let entry;
    let bytes;
    if (kind === "bmp") {
      bytes = core.pictureBytes();
      if (!bytes) throw new Error(`the picture of frame ${index} could not be made`);
      entry = new ZipDeflate(name, { level: 4 });
    } else {
      image.data.set(core.rgba());
      context.putImageData(image, 0, 0);
      const blob = await scratch.convertToBlob({ type: "image/png" });
      bytes = new Uint8Array(await blob.arrayBuffer());
      entry = new ZipPassThrough(name);  // already compressed
    }
    zip.add(entry);
    entry.push(bytes, true);
    // Let the page repaint its progress now and then.
    if (index % 8 === 7) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  onProgress(total, total);
  zip.end();
  await done;
  if (failure) throw failure;
  return new Blob(chunks, { type: "application/zip" });
}
