#!/usr/bin/python3
"""Reads an animated GIF or WebP with Pillow, a reader that is not ours, and
checks it against the pictures it was made from.

  animation_frames.py [--scale K] ANIMATION PICTURE...

What the animation shows, frame after frame (a frame that shows what the
one before showed only lengthens it), must be exactly the pixels (as RGB)
of the pictures, enlarged K times, each picture that differs from the one
before in turn; pictures equal to the one before may be folded into the
frame that shows it. Prints one JSON object: format, frames, size,
durations (ms, of each frame), shown (ms, of each different image in turn),
loop (absent: null), pictures, ok and, when not ok, why.
"""
import argparse
import json
import sys

from PIL import Image


def picture_rgb(path, scale):
    with Image.open(path) as picture:
        rgb = picture.convert("RGB")
        if scale != 1:
            rgb = rgb.resize((rgb.width * scale, rgb.height * scale), Image.NEAREST)
        return rgb.tobytes(), rgb.size


def frames_of(path):
    """(RGB bytes, duration) of every frame, the size and the loop count."""
    frames = []
    with Image.open(path) as animation:
        count = getattr(animation, "n_frames", 1)
        for i in range(count):
            animation.seek(i)
            frames.append((animation.convert("RGB").tobytes(), animation.info.get("duration")))
        return frames, animation.size, animation.info.get("loop"), animation.format


def shown(frames):
    """The images in the order shown, each with how long it stays."""
    out = []
    for rgb, duration in frames:
        if out and out[-1][0] == rgb:
            out[-1][1] += duration or 0
        else:
            out.append([rgb, duration or 0])
    return out


def check(images, size, pictures, scale):
    """None when the images shown are the pictures, else why not."""
    at = 0
    for number, (rgb, _) in enumerate(images):
        if at >= len(pictures):
            return "image %d has no picture left to show" % number
        expected, expected_size = picture_rgb(pictures[at], scale)
        if expected_size != size:
            return "picture %s is %s, the animation %s" % (pictures[at], expected_size, size)
        if rgb != expected:
            differing = sum(1 for a, b in zip(rgb, expected) if a != b)
            return "image %d differs from %s in %d bytes" % (number, pictures[at], differing)
        at += 1
        # Pictures that change nothing stay folded into this frame.
        while at < len(pictures) and picture_rgb(pictures[at], scale)[0] == expected:
            at += 1
    if at != len(pictures):
        return "%d pictures were left unshown, from %s" % (len(pictures) - at, pictures[at])
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("animation")
    parser.add_argument("pictures", nargs="*")
    args = parser.parse_args()
    frames, size, loop, kind = frames_of(args.animation)
    images = shown(frames)
    why = check(images, size, args.pictures, args.scale) if args.pictures else None
    result = {"format": kind, "frames": len(frames), "size": list(size),
              "durations": [d for _, d in frames], "shown": [d for _, d in images], "loop": loop,
              "pictures": len(args.pictures), "ok": why is None}
    if why:
        result["why"] = why
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
