#!/usr/bin/python3
"""The gdk-pixbuf loader as GTK programs meet it: through a loaders cache
made by gdk-pixbuf-query-loaders (GDK_PIXBUF_MODULE_FILE) and a MIME
database that knows the file type (XDG_DATA_DIRS), read with Python's gi:
every picture of the animation iterator, the one-shot and the incremental
loads equal to what `varnock-cli convert` writes; gdk-pixbuf-thumbnailer
making a thumbnail; damaged files refused with a message or read as far as
they go: a file cut short plays up to the cut.

    gdk_pixbuf_test.py [TestCase...]   (the environment comes from CTest)
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

CLI = os.environ["VARNOCK_CLI"]
SAMPLE = os.environ["VARNOCK_SAMPLE"]
FILES = os.environ["VARNOCK_PLUGIN_FILES"]


def bmp_rgb(data):
    """(width, height, RGB bytes top row first) of an 8-bit BMP."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    palette = [data[54 + i * 4:54 + i * 4 + 3][::-1] for i in range(256)]
    stride = (width + 3) // 4 * 4
    rows = []
    for y in range(height):
        start = offset + (height - 1 - y) * stride
        rows.append(b"".join(palette[i] for i in data[start:start + width]))
    return width, height, b"".join(rows)


def converted(path):
    """Every picture `varnock-cli convert` writes for the file."""
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run([CLI, "convert", path, "-o", os.path.join(folder, "p"),
                              "-f", "%05d.bmp", "-q"], capture_output=True, text=True)
        # 3: the stream broke inside a frame, after every complete picture.
        assert run.returncode in (0, 3), run.stderr
        names = sorted(os.listdir(folder))
        pictures = []
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                pictures.append(bmp_rgb(f.read()))
        return pictures


def pixbuf_rgb(pixbuf):
    """(width, height, RGB bytes top row first) of a pixbuf."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = pixels[y * stride:y * stride + width * channels]
        if channels == 4:
            row = b"".join(row[x * 4:x * 4 + 3] for x in range(width))
        rows.append(bytes(row))
    return width, height, b"".join(rows)


def chunks_of(data):
    """The chunks of a delta file's container, as (id, payload)."""
    chunks, at = [], 12
    while at + 8 <= len(data):
        size, = struct.unpack_from(">I", data, at + 4)
        chunks.append((data[at:at + 4], data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return chunks


def container(chunks):
    """A delta file of these chunks, as (id, payload) or raw bytes."""
    body = b"".join(c if isinstance(c, bytes) else
                    c[0] + struct.pack(">I", len(c[1])) + c[1] + b"\0" * (len(c[1]) & 1)
                    for c in chunks)
    return b"FORM" + struct.pack(">I", len(body) + 4) + b"ORVO" + body


def feed(loader, data, piece=65536):
    """Writes `data` to the loader in pieces; how many bytes had gone when
    the animation was prepared (None if it was not)."""
    prepared = []
    written = [0]
    loader.connect("area-prepared", lambda _: prepared.append(written[0]))
    for start in range(0, len(data), piece):
        written[0] = start + len(data[start:start + piece])
        loader.write(data[start:start + piece])
    return prepared[0] if prepared else None


def time_at(ms):
    t = GLib.TimeVal()
    t.tv_sec, t.tv_usec = 1000 + ms // 1000, (ms % 1000) * 1000
    return t


class Formats(unittest.TestCase):
    def test_gdk_pixbuf_lists_the_format_from_the_cache(self):
        formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
        self.assertIn("dlt", formats)
        self.assertEqual(formats["dlt"].get_mime_types(), ["application/x-varnock-delta"])
        self.assertEqual(formats["dlt"].get_extensions(), ["dlt"])
        info = GdkPixbuf.Pixbuf.get_file_info(SAMPLE)
        self.assertEqual((info[0].get_name(), info[1], info[2]), ("dlt", 81, 61))


class Animation(unittest.TestCase):
    def check_iterator(self, animation, expected, steps):
        """Steps the iterator 100 ms at a time, looping past the end."""
        self.assertFalse(animation.is_static_image())
        self.assertEqual((animation.get_width(), animation.get_height()), expected[0][:2])
        iterator = animation.get_iter(time_at(0))
        for step in range(steps):
            self.assertEqual(iterator.get_delay_time(), 100)
            self.assertEqual(pixbuf_rgb(iterator.get_pixbuf()), expected[step % len(expected)],
                             "picture %d" % step)
            iterator.advance(time_at((step + 1) * 100))
        # Half-way through a picture, half its time is left.
        iterator.advance(time_at(steps * 100 + 50))
        self.assertEqual(iterator.get_delay_time(), 50)

    def test_every_picture_of_the_sample_through_the_iterator_looping(self):
        expected = converted(SAMPLE)
        self.assertEqual(len(expected), 24)
        animation = GdkPixbuf.PixbufAnimation.new_from_file(SAMPLE)
        self.check_iterator(animation, expected, 26)
        self.assertEqual(pixbuf_rgb(animation.get_static_image()), expected[0])

    def test_one_shot_load_is_the_key_frame(self):
        self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(SAMPLE)), converted(SAMPLE)[0])

    def test_incremental_load_in_small_pieces(self):
        expected = converted(SAMPLE)
        with open(SAMPLE, "rb") as f:
            data = f.read()
        for make in (GdkPixbuf.PixbufLoader.new,
                     lambda: GdkPixbuf.PixbufLoader.new_with_type("dlt"),
                     lambda: GdkPixbuf.PixbufLoader.new_with_mime_type(
                         "application/x-varnock-delta")):
            loader = make()
            for start in range(0, len(data), 7):
                self.assertTrue(loader.write(data[start:start + 7]))
            loader.close()
            self.assertEqual(pixbuf_rgb(loader.get_pixbuf()), expected[0])
            self.check_iterator(loader.get_animation(), expected, 24)

    def test_a_key_frame_alone_is_a_still_image(self):
        animation = GdkPixbuf.PixbufAnimation.new_from_file(os.path.join(FILES, "still.dlt"))
        self.assertTrue(animation.is_static_image())
        self.assertEqual(animation.get_iter(time_at(0)).get_delay_time(), -1)


class Damaged(unittest.TestCase):
    def test_a_stream_that_breaks_gives_its_complete_pictures(self):
        path = os.path.join(FILES, "broken.dlt")
        expected = converted(path)
        self.assertEqual(len(expected), 3)
        Animation.check_iterator(self, GdkPixbuf.PixbufAnimation.new_from_file(path), expected, 4)

    # The sample's last two frames take 418 and 472 bytes: cut by its last
    # byte or 100 bytes short it loses the last one, 600 bytes short the
    # last two.
    def test_a_file_cut_short_plays_up_to_the_cut(self):
        whole = converted(SAMPLE)
        for name, pictures in (("cut1.dlt", 23), ("cut.dlt", 23), ("cut600.dlt", 22)):
            path = os.path.join(FILES, name)
            expected = whole[:pictures]
            Animation.check_iterator(self, GdkPixbuf.PixbufAnimation.new_from_file(path),
                                     expected, pictures + 2)
            self.assertEqual(pixbuf_rgb(GdkPixbuf.Pixbuf.new_from_file(path)), whole[0], name)
            with open(path, "rb") as f:
                data = f.read()
            loader = GdkPixbuf.PixbufLoader.new_with_type("dlt")
            for start in range(0, len(data), 1000):
                self.assertTrue(loader.write(data[start:start + 1000]))
            loader.close()
            self.assertEqual(pixbuf_rgb(loader.get_pixbuf()), whole[0], name)
            Animation.check_iterator(self, loader.get_animation(), expected, pictures)

    def test_what_does_not_load_is_an_error_with_the_message(self):
        memory = GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY
        for name, message, code in (("huge.dlt", "Picture too large", memory),
                                    ("cut8192.dlt", "Picture too large", memory),
                                    ("text.dlt", "", None)):
            path = os.path.join(FILES, name)
            for load in (GdkPixbuf.Pixbuf.new_from_file, GdkPixbuf.PixbufAnimation.new_from_file):
                with self.assertRaises(GLib.Error, msg=name) as caught:
                    load(path)
                self.assertIn(message, caught.exception.message)
                if code is not None:
                    self.assertTrue(caught.exception.matches(GdkPixbuf.PixbufError.quark(), code),
                                    "%s: %s" % (name, caught.exception))
            loader = GdkPixbuf.PixbufLoader.new_with_type("dlt")
            with open(path, "rb") as f:
                data = f.read()
            with self.assertRaises(GLib.Error, msg=name):
                loader.write(data)
                loader.close()

    def test_a_stream_that_stops_early_shows_the_key_frame_it_has(self):
        with open(SAMPLE, "rb") as f:
            data = f.read()
        loader = GdkPixbuf.PixbufLoader.new_with_type("dlt")
        loader.write(data[:1600])  # the key frame cut short, zero-filled
        loader.close()
        self.assertEqual(loader.get_pixbuf().get_width(), 81)

    # 3,000,000 empty chunks (24 MB): after the key frame, the loader stops
    # taking bytes once the first 16 MiB show them, and shows the key
    # frame; before it, the loader refuses them there.
    def test_more_chunks_than_the_library_walks_cost_no_more_than_16_mib(self):
        with open(os.path.join(FILES, "still.dlt"), "rb") as f:
            still = chunks_of(f.read())
        junk = b"JUNK\0\0\0\0" * 3000000
        after = container(still + [junk])
        before = container(still[:2] + [junk] + still[2:])
        limit = 16 << 20
        loader = GdkPixbuf.PixbufLoader.new_with_type("dlt")
        self.assertLessEqual(feed(loader, after), limit)
        loader.close()
        self.assertEqual(pixbuf_rgb(loader.get_pixbuf()),
                         converted(os.path.join(FILES, "still.dlt"))[0])
        self.assertTrue(loader.get_animation().is_static_image())

        loader = GdkPixbuf.PixbufLoader.new_with_type("dlt")
        written = [0]
        with self.assertRaises(GLib.Error) as caught:
            for start in range(0, len(before), 65536):
                written[0] = start + 65536
                loader.write(before[start:start + 65536])
        self.assertLessEqual(written[0], limit)
        self.assertIn("more than 1048576 chunks", caught.exception.message)


class Thumbnailer(unittest.TestCase):
    def thumbnail(self, path, size):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out.png")
            run = subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(size), path, out],
                                 capture_output=True, text=True, timeout=20)
            made = GdkPixbuf.Pixbuf.new_from_file(out) if os.path.exists(out) else None
            return run.returncode, made

    def test_gdk_pixbuf_thumbnailer_makes_thumbnails(self):
        status, made = self.thumbnail(os.path.join(FILES, "wide.dlt"), 128)
        self.assertEqual(status, 0)
        self.assertEqual((made.get_width(), made.get_height()), (128, 64))
        status, made = self.thumbnail(SAMPLE, 64)
        self.assertEqual(status, 0)
        self.assertEqual(made.get_width(), 64)

    def test_a_file_cut_short_gives_the_whole_files_thumbnail(self):
        status, whole = self.thumbnail(SAMPLE, 64)
        self.assertEqual(status, 0)
        for name in ("cut1.dlt", "cut.dlt", "cut600.dlt"):
            status, made = self.thumbnail(os.path.join(FILES, name), 64)
            self.assertEqual(status, 0, name)
            self.assertEqual(pixbuf_rgb(made), pixbuf_rgb(whole), name)

    def test_nothing_for_what_does_not_load(self):
        for name in ("huge.dlt", "cut8192.dlt", "text.dlt"):
            status, made = self.thumbnail(os.path.join(FILES, name), 128)
            self.assertNotEqual(status, 0, name)
            self.assertIsNone(made, name)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
