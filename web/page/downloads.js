// Saving what the page shows: the frame as BMP (the bytes varnock-cli
// convert writes) or PNG, every frame in one ZIP, the animation as a GIF.
import { ZipWriter } from "./zip.js";

// The address of the last download's Blob. A download reads its Blob for as
// long as it takes to write the file, and letting go of the address too
// early cancels it; the next download lets go of it.
let lastDownload = null;

export function saveBlob(blob, name) {
  if (lastDownload) URL.revokeObjectURL(lastDownload);
  lastDownload = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = lastDownload;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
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

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// Every frame, from the key frame on, as BMP or PNG files in one ZIP, made
// entry by entry (zip.js): the page holds one frame's picture at a time.
// PNGs need the whole frame on a canvas (core.displayStep 1).
// `showFrame(index)` makes the core show a frame and returns its index;
// `onProgress(done, total)` may return false to stop (the result is null
// then); it is asked before each frame and between the pieces of a large one.
export async function zipFrames({ core, base, kind, showFrame, onProgress }) {
  const total = core.frameCount;
  const zip = await ZipWriter.create();
  const scratch = kind === "png" ? new OffscreenCanvas(core.displayWidth, core.displayHeight) : null;
  const context = scratch ? scratch.getContext("2d") : null;
  let index = 0;
  const stopped = async () => {
    if (onProgress(index, total) !== false) return false;
    await zip.abandon();
    return true;
  };
  try {
    for (; index < total; ++index) {
      if (await stopped()) return null;
      if (showFrame(index) !== index) throw new Error(`frame ${index} could not be decoded`);
      const name = pictureName(base, index, total - 1, kind);
      if (kind === "bmp") {
        // Views of the frame in the core's memory, each written (and hashed)
        // before the next is taken.
        const pieces = core.picturePieces();
        if (!pieces) throw new Error(`the picture of frame ${index} could not be made`);
        const entry = zip.entry(name);
        for (const piece of pieces) {
          await entry.write(piece);
          if (pieces.length <= 2) continue;
          await nextTurn();
          if (await stopped()) return null;
        }
        await entry.close();
      } else {
        context.putImageData(core.imageData(), 0, 0);
        await zip.add(name, [await scratch.convertToBlob({ type: "image/png" })]);
      }
      // Let the page repaint its progress now and then.
      if (index % 8 === 7 || kind === "bmp") await nextTurn();
    }
    onProgress(total, total);
    return await zip.finish();
  } catch (error) {
    await zip.abandon();
    throw error;
  }
}
