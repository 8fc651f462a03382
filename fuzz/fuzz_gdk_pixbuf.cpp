// The gdk-pixbuf loader on arbitrary bytes, through its module table as
// gdk-pixbuf calls it: the one-shot load of an animation, stepped through
// past its end, and the incremental load in pieces of a size the first
// byte picks. Both loads take the same bytes, so they must agree.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

// What the incremental load's callbacks leave for the checks after it; `first` holds a reference
// of its own, so the picture outlives the load context.
struct Prepared {
  GdkPixbuf* first = nullptr;
  int calls = 0;
};

void onSize(gint* width, gint* height, gpointer) {
  if (*width < 1 || *height < 1) std::abort();
}
void onPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
  auto* prepared = static_cast<Prepared*>(data);
  // The loader may announce its picture at most once per load.
  if (!pixbuf || !animation || prepared->calls++ != 0) std::abort();
  prepared->first = GDK_PIXBUF(g_object_ref(pixbuf));
}
void onUpdated(GdkPixbuf*, int, int, int, int, gpointer) {}

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int height = gdk_pixbuf_get_height(a);
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b))
    return false;
  // Three bytes a pixel, without alpha. Rows are compared one by one, because the two strides may
  // differ and padding bytes do not count.
  const auto rowBytes = static_cast<std::size_t>(gdk_pixbuf_get_width(a)) * 3;
  for (int y = 0; y < height; ++y)
    if (std::memcmp(gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a),
                    gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b), rowBytes) != 0)
      return false;
  return true;
}

}  // namespace

// The one-shot load runs first, then the incremental one; success must match before their first
// pictures are compared and the animation is stepped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static GdkPixbufModule module = [] {
    GdkPixbufModule m{};
    fill_vtable(&m);
    return m;
  }();
  static const std::uint8_t nothing = 0;
  // Some C libraries refuse a buffer of no bytes, so empty input opens one spare byte and seeks
  // past it, leaving the loader at the end at once.
  std::FILE* stream =
      fmemopen(const_cast<std::uint8_t*>(size ? data : &nothing), size ? size : 1, "rb");
  if (!stream) return 0;
  if (size == 0) std::fseek(stream, 1, SEEK_SET);
  GError* error = nullptr;
  GdkPixbufAnimation* animation = module.load_animation(stream, &error);
  std::fclose(stream);
  if (!animation == !error) std::abort();  // an animation or a reason, never both or none
  g_clear_error(&error);

  Prepared prepared;
  gpointer context = module.begin_load(onSize, onPrepared, onUpdated, &prepared, &error);
  // Pieces are 1 to 64 bytes: a first byte of 130 gives 1 + 130 % 64 = 3. The last may be shorter.
  const std::size_t piece = size ? 1 + data[0] % 64 : 1;
  bool fed = true;
  for (std::size_t at = 0; fed && at < size; at += piece)
    fed = module.load_increment(context, data + at, static_cast<guint>(std::min(piece, size - at)),
                                &error);
  GError* stopError = nullptr;
  // Stopping is needed after a failed piece too, as it ends the context. The reason is then
  // already in `error`, so no second one is asked for.
  const bool stopped = module.stop_load(context, fed ? &stopError : nullptr);
  const bool incremental = fed && stopped;
  // Past this check, a null `animation` means `prepared.first` is null too, so the early return
  // below has no picture to release.
  if (incremental != (prepared.first != nullptr) || incremental != (animation != nullptr))
    std::abort();
  g_clear_error(&error);
  g_clear_error(&stopError);
  if (!animation) return 0;

  if (!samePixels(prepared.first, gdk_pixbuf_animation_get_static_image(animation))) std::abort();
  g_object_unref(prepared.first);
  const int width = gdk_pixbuf_animation_get_width(animation);
  const int height = gdk_pixbuf_animation_get_height(animation);
  GTimeVal at{1000, 0};
  GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &at);
  for (int step = 0; step < 40; ++step) {
    GdkPixbuf* shown = gdk_pixbuf_animation_iter_get_pixbuf(iter);
    if (!shown || gdk_pixbuf_get_width(shown) != width || gdk_pixbuf_get_height(shown) != height)
      std::abort();
    const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
    // A delay of -1 means the picture stays for good; otherwise it is in milliseconds.
    if (delay != -1 && (delay < 1 || delay > 100)) std::abort();
    // The clock is passed in, so nothing waits. Each step adds 99993 microseconds; the eleventh
    // reaches 1099923, which carries into one second and 99923.
    at.tv_usec += 100000 - 7;  // not quite a picture's time: rounding is met too
    at.tv_sec += at.tv_usec / 1000000;
    at.tv_usec %= 1000000;
    gdk_pixbuf_animation_iter_advance(iter, &at);
  }
  g_object_unref(iter);
  g_object_unref(animation);
  return 0;
}
