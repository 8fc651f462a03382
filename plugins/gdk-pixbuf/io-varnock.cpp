// Delta files for GTK programs: a gdk-pixbuf loader (libpixbufloader-varnock.so)
// that gives each file as a GdkPixbufAnimation, 10 pictures a second,
// looping forever, through the one-shot loads and the incremental one.
// Pictures are made as they are shown, so an animation costs its file's
// bytes (the library reads them where they are) and one RGB picture per
// iterator beside what libvarnock keeps, whatever its length. A file cut
// short plays up to the cut.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugins/common/desktop_reading.h"

namespace {

using namespace varnock;

// One open file, shared by the animation and its iterators (all on the
// thread that made them, as GdkPixbufAnimation is used). The library reads
// `bytes` where they are, so they go only after `file`.
struct Reader {
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<lib::DeltaFile> file;
  std::int64_t pictures = 0;
};

GQuark loaderError() { return GDK_PIXBUF_ERROR; }

// A picture too large to allocate (beyond the picture limit, or refused by
// the allocator) is a matter of memory to gdk-pixbuf; the rest is damage.
void setError(GError** error, const lib::Error& why) {
  const bool memory = why.status == VARNOCK_OUT_OF_MEMORY ||
                      (why.status == VARNOCK_TOO_LARGE && why.name == "pictureTooLarge");
  g_set_error(error, loaderError(),
              memory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "%s",
              why.describe().c_str());
}

void setOutOfMemory(GError** error) {
  g_set_error(error, loaderError(), GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "%s",
              plugins::messageText("outOfMemory").c_str());
}

// Picture `number` as a new RGB pixbuf; none, with `error`, when it cannot be made.
GdkPixbuf* pictureOf(Reader& reader, std::int64_t number, GError** error) {
  const lib::Info& info = reader.file->info();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height);
  if (!pixbuf) {
    setOutOfMemory(error);
    return nullptr;
  }
  lib::FrameView frame;
  lib::Error why;
  try {
    if (!reader.file->view(number, frame, why)) {
      setError(error, why);
      g_object_unref(pixbuf);
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    setOutOfMemory(error);
    g_object_unref(pixbuf);
    return nullptr;
  }
  plugins::toRgb(frame, info.palette.data(), gdk_pixbuf_get_pixels(pixbuf),
                 static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)), false);
  return pixbuf;
}

}  // namespace

// The animation and its iterator, as GObject types of this module.
extern "C" {

typedef struct {
  GdkPixbufAnimation parent;
  Reader* reader;
  GdkPixbuf* first;  // the key frame, the static image
} VarnockAnimation;
typedef struct {
  GdkPixbufAnimationClass parent_class;
} VarnockAnimationClass;

typedef struct {
  GdkPixbufAnimationIter parent;
  VarnockAnimation* animation;  // held
  GTimeVal start;
  std::int64_t number;
  GdkPixbuf* pixbuf;  // picture `number`, held
  int remainingMs;
} VarnockAnimationIter;
typedef struct {
  GdkPixbufAnimationIterClass parent_class;
} VarnockAnimationIterClass;

GType varnock_animation_get_type(void);
GType varnock_animation_iter_get_type(void);
G_DEFINE_TYPE(VarnockAnimation, varnock_animation, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(VarnockAnimationIter, varnock_animation_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)
}

namespace {

VarnockAnimation* animationOf(GdkPixbufAnimation* animation) {
  return reinterpret_cast<VarnockAnimation*>(animation);
}
VarnockAnimationIter* iterOf(GdkPixbufAnimationIter* iter) {
  return reinterpret_cast<VarnockAnimationIter*>(iter);
}

gboolean isStaticImage(GdkPixbufAnimation* animation) {
  return animationOf(animation)->reader->pictures == 1;
}
GdkPixbuf* staticImage(GdkPixbufAnimation* animation) { return animationOf(animation)->first; }
void sizeOf(GdkPixbufAnimation* animation, int* width, int* height) {
  const lib::Info& info = animationOf(animation)->reader->file->info();
  if (width) *width = info.width;
  if (height) *height = info.height;
}

// Where the iterator stands at `now`: the picture shown, looping forever,
// and how long it stays. A picture that cannot be made keeps the last one.
gboolean advanceTo(VarnockAnimationIter* iter, const GTimeVal* now) {
  GTimeVal current;
  if (now) {
    current = *now;
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_get_current_time(&current);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  const std::int64_t pictures = iter->animation->reader->pictures;
  std::int64_t elapsedMs = (std::int64_t{current.tv_sec} - iter->start.tv_sec) * 1000 +
                           (std::int64_t{current.tv_usec} - iter->start.tv_usec) / 1000;
  // The clock went back: start again from here.
  if (elapsedMs < 0) {
    iter->start = current;
    elapsedMs = 0;
  }
  const std::int64_t cycle = pictures * plugins::frameDelayMs;
  const std::int64_t at = elapsedMs % cycle;
  const std::int64_t number = at / plugins::frameDelayMs;
  iter->remainingMs = static_cast<int>(plugins::frameDelayMs - at % plugins::frameDelayMs);
  if (number == iter->number && iter->pixbuf) return FALSE;
  GdkPixbuf* pixbuf = number == 0 ? GDK_PIXBUF(g_object_ref(iter->animation->first))
                                  : pictureOf(*iter->animation->reader, number, nullptr);
  if (!pixbuf) return FALSE;
  if (iter->pixbuf) g_object_unref(iter->pixbuf);
  iter->pixbuf = pixbuf;
  iter->number = number;
  return TRUE;
}

GdkPixbufAnimationIter* iterFor(GdkPixbufAnimation* animation, const GTimeVal* start) {
  auto* iter =
      static_cast<VarnockAnimationIter*>(g_object_new(varnock_animation_iter_get_type(), nullptr));
  iter->animation = animationOf(animation);
  g_object_ref(animation);
  if (start) {
    iter->start = *start;
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_get_current_time(&iter->start);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  iter->number = -1;
  advanceTo(iter, &iter->start);
  return GDK_PIXBUF_ANIMATION_ITER(iter);
}

int iterDelay(GdkPixbufAnimationIter* iter) {
  // A single picture stays.
  return iterOf(iter)->animation->reader->pictures == 1 ? -1 : iterOf(iter)->remainingMs;
}
GdkPixbuf* iterPixbuf(GdkPixbufAnimationIter* iter) { return iterOf(iter)->pixbuf; }
gboolean iterLoading(GdkPixbufAnimationIter*) { return FALSE; }
gboolean iterAdvance(GdkPixbufAnimationIter* iter, const GTimeVal* now) {
  return advanceTo(iterOf(iter), now);
}

}  // namespace

extern "C" {

static void varnock_animation_finalize(GObject* object) {
  auto* animation = reinterpret_cast<VarnockAnimation*>(object);
  if (animation->first) g_object_unref(animation->first);
  delete animation->reader;
  G_OBJECT_CLASS(varnock_animation_parent_class)->finalize(object);
}

static void varnock_animation_class_init(VarnockAnimationClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = varnock_animation_finalize;
  GdkPixbufAnimationClass* animation = GDK_PIXBUF_ANIMATION_CLASS(klass);
  animation->is_static_image = isStaticImage;
  animation->get_static_image = staticImage;
  animation->get_size = sizeOf;
  animation->get_iter = iterFor;
}

static void varnock_animation_init(VarnockAnimation*) {}

static void varnock_animation_iter_finalize(GObject* object) {
  auto* iter = reinterpret_cast<VarnockAnimationIter*>(object);
  if (iter->pixbuf) g_object_unref(iter->pixbuf);
  if (iter->animation) g_object_unref(iter->animation);
  G_OBJECT_CLASS(varnock_animation_iter_parent_class)->finalize(object);
}

static void varnock_animation_iter_class_init(VarnockAnimationIterClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = varnock_animation_iter_finalize;
  GdkPixbufAnimationIterClass* iter = GDK_PIXBUF_ANIMATION_ITER_CLASS(klass);
  iter->get_delay_time = iterDelay;
  iter->get_pixbuf = iterPixbuf;
  iter->on_currently_loading_frame = iterLoading;
  iter->advance = iterAdvance;
}

static void varnock_animation_iter_init(VarnockAnimationIter*) {}
}

namespace {

// The file in `bytes` opened, where they will stay: none, with `error`,
// when it does not load or has no pixels to show.
std::unique_ptr<Reader> readerOf(std::vector<std::uint8_t>&& bytes, GError** error) {
  lib::Error why;
  auto reader = std::make_unique<Reader>();
  reader->bytes = std::move(bytes);
  reader->file = lib::DeltaFile::open(reader->bytes.data(), reader->bytes.size(), why,
                                      plugins::readingOptions(plugins::maxMissingPictureBytes));
  if (!reader->file) {
    setError(error, why);
    return nullptr;
  }
  if (!plugins::hasPixels(reader->file->info())) {
    setError(error,
             plugins::errorNamed("invalidDeltaFile", plugins::sizeText(reader->file->info())));
    return nullptr;
  }
  return reader;
}

// The file in `bytes` as an animation, its key frame made and its pictures
// counted; none, with `error`.
VarnockAnimation* animationFrom(std::vector<std::uint8_t>&& bytes, GError** error) {
  std::unique_ptr<Reader> reader = readerOf(std::move(bytes), error);
  if (!reader) return nullptr;
  // What stops the count (more chunks than the limit, ...) leaves the
  // pictures before it, which play: at least the key frame.
  lib::Error why;
  (void)reader->file->countPictures(reader->pictures, why);
  reader->pictures = std::max<std::int64_t>(reader->pictures, 1);
  GdkPixbuf* first = pictureOf(*reader, 0, error);
  if (!first) return nullptr;
  auto* animation =
      static_cast<VarnockAnimation*>(g_object_new(varnock_animation_get_type(), nullptr));
  animation->reader = reader.release();
  animation->first = first;
  return animation;
}

// A stream's bytes up to the container's declared end (never more than
// the format holds). Whatever a file declares, it is looked at each time
// what has come grows fourfold past 16 MiB: what it holds so far is
// counted, the pictures stepped over, and a failure there (more chunks
// than the library takes, a chunk of 2 GiB) comes again at the same place
// in the whole file, so the rest is of no use. Megabytes of empty chunks
// then cost what came before the limit, not what the file declares.
struct Gathered {
  std::vector<std::uint8_t> bytes;
  std::size_t nextLook = std::size_t{16} << 20;
  bool enough = false;  // the reading stops inside what came: take no more
};

std::int64_t wantedBytes(const Gathered& gathered) {
  if (gathered.bytes.size() < plugins::magicBytes) return plugins::maxFileBytes;
  return std::min(plugins::declaredFileBytes(gathered.bytes.data(), gathered.bytes.size()),
                  plugins::maxFileBytes);
}

// False, with `error`, when what came shows the file cannot load. Most
// failures of a file's first part may be its cut (a key frame not all
// there, its header even); too many chunks before the key frame is not.
bool look(Gathered& gathered, GError** error) {
  varnock_options options = plugins::readingOptions(plugins::maxMissingPictureBytes).c();
  options.inspect_only = 1;
  varnock_error failure;
  varnock_file* file =
      varnock_open_memory(gathered.bytes.data(), gathered.bytes.size(), &options, &failure);
  if (!file) {
    const lib::Error why = lib::Error::from(failure);
    if (why.status != VARNOCK_TOO_LARGE || why.name == "pictureTooLarge") return true;
    setError(error, why);
    return false;
  }
  std::int64_t pictures = 0;
  if (varnock_count_pictures(file, &pictures, &failure) != VARNOCK_OK &&
      failure.status != VARNOCK_OUT_OF_MEMORY)
    gathered.enough = true;
  varnock_close(file);
  return true;
}

bool take(Gathered& gathered, const guchar* data, std::size_t size, GError** error) {
  if (gathered.enough) return true;
  std::vector<std::uint8_t>& bytes = gathered.bytes;
  std::int64_t wanted = plugins::maxFileBytes;
  if (bytes.size() + size >= plugins::magicBytes) {
    std::uint8_t head[plugins::magicBytes];
    for (std::size_t i = 0; i < plugins::magicBytes; ++i)
      head[i] = i < bytes.size() ? bytes[i] : data[i - bytes.size()];
    wanted = std::min(plugins::declaredFileBytes(head, sizeof head), plugins::maxFileBytes);
    if (wanted == 0) {
      g_set_error(error, loaderError(), GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "%s",
                  plugins::messageText("invalidDeltaFile").c_str());
      return false;
    }
  }
  const std::size_t room = bytes.size() < static_cast<std::size_t>(wanted)
                               ? static_cast<std::size_t>(wanted) - bytes.size()
                               : 0;
  try {
    bytes.insert(bytes.end(), data, data + std::min(size, room));
  } catch (const std::bad_alloc&) {
    setOutOfMemory(error);
    return false;
  }
  if (bytes.size() >= gathered.nextLook && bytes.size() < static_cast<std::size_t>(wanted)) {
    gathered.nextLook *= 4;
    return look(gathered, error);
  }
  return true;
}

// All of the container has come, or all that is of use.
bool complete(const Gathered& gathered) {
  return gathered.enough ||
         (gathered.bytes.size() >= plugins::magicBytes &&
          static_cast<std::int64_t>(gathered.bytes.size()) >= wantedBytes(gathered));
}

bool readAll(FILE* file, Gathered& gathered, GError** error) {
  guchar piece[65536];
  for (std::size_t got;
       !complete(gathered) && (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
    if (!take(gathered, piece, got, error)) return false;
  if (std::ferror(file)) {
    g_set_error(error, loaderError(), GDK_PIXBUF_ERROR_FAILED, "%s",
                plugins::messageText("errorReadingDeltaFile").c_str());
    return false;
  }
  return true;
}

// The key frame alone: nothing after it is counted or decoded.
GdkPixbuf* loadOne(FILE* file, GError** error) {
  Gathered gathered;
  if (!readAll(file, gathered, error)) return nullptr;
  std::unique_ptr<Reader> reader = readerOf(std::move(gathered.bytes), error);
  return reader ? pictureOf(*reader, 0, error) : nullptr;
}

GdkPixbufAnimation* loadAnimation(FILE* file, GError** error) {
  Gathered gathered;
  if (!readAll(file, gathered, error)) return nullptr;
  return reinterpret_cast<GdkPixbufAnimation*>(animationFrom(std::move(gathered.bytes), error));
}

// The incremental load: bytes gather until the container's end (or until
// what came shows that no more are of use), then the file is opened over
// them; a stream that stops before that end is read at stop_load, for
// what it holds.
struct Progress {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  Gathered gathered;
  bool done = false;
};

bool finish(Progress& progress, GError** error) {
  progress.done = true;
  VarnockAnimation* animation = animationFrom(std::move(progress.gathered.bytes), error);
  progress.gathered = {};
  if (!animation) return false;
  int width = gdk_pixbuf_get_width(animation->first);
  int height = gdk_pixbuf_get_height(animation->first);
  if (progress.sizeFunc) progress.sizeFunc(&width, &height, progress.userData);
  // A size of 0 asks for the size alone.
  if (width != 0 && height != 0) {
    if (progress.preparedFunc)
      progress.preparedFunc(animation->first, GDK_PIXBUF_ANIMATION(animation), progress.userData);
    if (progress.updatedFunc)
      progress.updatedFunc(animation->first, 0, 0, gdk_pixbuf_get_width(animation->first),
                           gdk_pixbuf_get_height(animation->first), progress.userData);
  }
  g_object_unref(animation);
  return true;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
  return new Progress{sizeFunc, preparedFunc, updatedFunc, userData, {}, false};
}

gboolean loadIncrement(gpointer context, const guchar* data, guint size, GError** error) {
  auto& progress = *static_cast<Progress*>(context);
  if (progress.done) return TRUE;  // what follows the container's end
  if (!take(progress.gathered, data, size, error)) return FALSE;
  if (complete(progress.gathered)) return finish(progress, error);
  return TRUE;
}

gboolean stopLoad(gpointer context, GError** error) {
  std::unique_ptr<Progress> progress(static_cast<Progress*>(context));
  return progress->done || finish(*progress, error);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = loadOne;
  module->load_animation = loadAnimation;
  module->begin_load = beginLoad;
  module->stop_load = stopLoad;
  module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // "FORM", any size, "ORVO".
  static GdkPixbufModulePattern signature[] = {
      {const_cast<char*>("FORM    ORVO"), const_cast<char*>("    xxxx    "), 100},
      {nullptr, nullptr, 0}};
  static const char* mimeTypes[] = {"application/x-varnock-delta", nullptr};
  static const char* extensions[] = {"dlt", nullptr};
  info->name = const_cast<char*>("dlt");
  info->signature = signature;
  info->description = const_cast<char*>("Delta animation");
  info->mime_types = const_cast<char**>(mimeTypes);
  info->extensions = const_cast<char**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<char*>("MIT");
}
}
