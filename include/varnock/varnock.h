/* libvarnock 1: delta files (*.DLT) read without process-wide state, for C
 * callers and for bindings from other languages.
 *
 * A file is read as it is needed: opening reads the container's header and
 * the key frame and stops; a frame is decoded from the delta data up to it;
 * counting the frames walks the rest only when asked. The memory a handle
 * takes is bounded by its options, whatever the file's length (docs/api.md
 * gives the formula).
 *
 * Every function that can fail returns a status, VARNOCK_OK (0) or one of
 * the constants below, and where asked fills a varnock_error with the status,
 * the programs' message behind it and the cause. NULL or invalid arguments
 * give VARNOCK_INVALID_ARGUMENT, never a crash. Nothing is printed, nothing
 * is thrown, and nothing reaches stdout or stderr.
 *
 * Distinct varnock_file handles share nothing: any number may be open and
 * read at once, in any threads; one handle is not to be used by two threads
 * at the same time.
 *
 * ABI: libvarnock.so.1. Functions and constants are only ever added. The
 * structs varnock_options, varnock_info and varnock_source begin with
 * struct_size, which the caller sets to the sizeof it was built with: the
 * library reads and writes no field beyond it, so fields appended later
 * leave older callers working. varnock_error, varnock_rect and varnock_chunk
 * never change. */
#ifndef VARNOCK_VARNOCK_H
#define VARNOCK_VARNOCK_H

#include <stddef.h>
#include <stdint.h>

#include "varnock/export.h"
#include "varnock/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's VARNOCK_VERSION, as it was built: a caller compares it with
 * the VARNOCK_VERSION it was compiled against. */
VARNOCK_API uint32_t varnock_version(void);

/* Statuses. The numbers are fixed for ever. */
enum {
  VARNOCK_OK = 0,
  VARNOCK_INVALID_ARGUMENT = 1, /* a NULL handle or pointer, a struct_size too small, ... */
  VARNOCK_CANNOT_OPEN = 2,      /* the path cannot be opened (missing, a folder, no access) */
  VARNOCK_NOT_DELTA_FILE = 3,   /* no FORM container of form type ORVO, or no key frame */
  VARNOCK_INVALID_DATA = 4,     /* a chunk or key frame no reader can use */
  VARNOCK_READ_ERROR = 5,       /* the source failed to give its bytes */
  VARNOCK_CUT_SHORT = 6,        /* the data ends inside what it declares (salvage off) */
  VARNOCK_TOO_LARGE = 7,        /* beyond a limit of the options, or of the format */
  VARNOCK_OUT_OF_MEMORY = 8,
  VARNOCK_BUFFER_TOO_SMALL = 9,
  VARNOCK_NO_SUCH_FRAME = 10,   /* past the last complete frame, or before the first */
  VARNOCK_CALLBACK_FAILED = 11, /* a read or seek callback failed, threw or gave too much */
  VARNOCK_UNSUPPORTED = 12,     /* an element width that has no decoder */
  VARNOCK_STATUS_LIMIT = 13     /* one past the last status of this version */
};

/* "cut_short" and "The data ends inside what it declares" for
 * VARNOCK_CUT_SHORT; "ok" and "" for VARNOCK_OK; NULL for a number that is
 * no status. The strings are static. */
VARNOCK_API const char* varnock_status_name(int status);
VARNOCK_API const char* varnock_status_text(int status);

/* A failure or a warning. Its size never changes. */
typedef struct varnock_error {
  int status;       /* VARNOCK_OK or the failure */
  char message[48]; /* the programs' message behind it ("deltaFileReadError"), or "" */
  char text[96];    /* that message's text as the programs show it, or "" */
  char reason[256]; /* the cause: sizes, offsets, the system's reason; possibly "" */
} varnock_error;

/* How a file is read, and the limits for untrusted input. Fill it with
 * varnock_options_init, then change what you need. A limit of 0 is the
 * default. */
typedef struct varnock_options {
  size_t struct_size; /* sizeof(varnock_options) */
  /* 1: data cut short by the end of the source ends the delta stream
   * there, and every complete frame before the cut is given; 0 (the
   * default): reaching the cut is VARNOCK_CUT_SHORT. */
  int salvage;
  /* A key frame that declares more pixel bytes than this, and whose rows
   * the source does not all hold, is refused (default 256 MiB). Rows that
   * are there cost no more than the file. */
  int64_t max_picture_bytes;
  /* Such a key frame may also declare at most this many times the bytes of
   * the source (and 1 MiB whatever their number): 0, the default, sets no
   * such bound. The desktop's plug-ins use 16. */
  int64_t max_amplification;
  /* Bytes of the container read at most, the 8 of its header included
   * (default and most: the format's 2^31 + 8). */
  int64_t max_file_bytes;
  /* Bytes of delta data held at once: the longest frame, and for a source
   * that cannot seek all the delta data read (default 2^31 - 1). */
  int64_t max_stream_bytes;
  /* Chunks a container may have (default 1048576). */
  int64_t max_chunks;
  /* Decoded pictures kept for stepping back and jumping, in all (default 64 MiB). */
  int64_t max_kept_bytes;
  /* 1: the key frame's rows are stepped over and no picture is ever
   * decoded: a handle for what a file holds alone, whose reads of frames
   * give VARNOCK_INVALID_ARGUMENT. 0 (the default): pictures are read. */
  int inspect_only;
} varnock_options;

VARNOCK_API int varnock_options_init(varnock_options* options);

/* A source of bytes of the caller's: a socket, an archive member, a
 * decompressor. `read` gives up to `count` bytes into `buffer`: how many,
 * 0 at the end, -1 for a failure (more than `count` is a failure too).
 * `seek` (may be NULL: the source is read once, in order, and the delta
 * data read is held) moves to `offset` from the first byte: 0 when done,
 * -1 when it cannot. `size` (may be NULL) gives the source's length, or -1
 * when it does not know. `close` (may be NULL) is called once, when the
 * handle no longer needs the source: at varnock_close, or when opening
 * fails. */
typedef struct varnock_source {
  size_t struct_size; /* sizeof(varnock_source) */
  void* user;
  int64_t (*read)(void* user, void* buffer, size_t count);
  int (*seek)(void* user, int64_t offset);
  int64_t (*size)(void* user);
  void (*close)(void* user);
} varnock_source;

/* What a file holds. Set struct_size to sizeof(varnock_info) before a call
 * that fills it. */
typedef struct varnock_info {
  size_t struct_size;
  int32_t width, height;
  int32_t stride;             /* bytes a stored row takes */
  int32_t element_bytes;      /* 1, 2 or 4; 0 for a header value with no decoder */
  int32_t key_frame_complete; /* 1 when the source holds every byte of the key frame */
  int64_t key_frame_missing_bytes;
  /* The container's declared bytes (its 8-byte header and the size it
   * declares), and how many of them the source holds: -1 while unknown (a
   * stream not yet read to its end). */
  int64_t declared_bytes;
  int64_t held_bytes;
  /* 1 once the whole container was walked (varnock_count_pictures, or
   * inspecting): until then the fields below are -1. */
  int32_t counted;
  int64_t frames;       /* complete frames after the key frame */
  int64_t stream_bytes; /* delta data bytes */
  /* 1 when the key frame is whole, the container holds what it declares
   * and the stream ends right after a frame. */
  int32_t complete;
  int64_t break_offset; /* where in the stream an incomplete frame starts; -1 for none */
  int32_t salvaged;     /* 1 when salvage ended the stream where the data was cut */
  int64_t chunks;       /* chunk headers walked so far */
  uint8_t palette[768]; /* the key frame's 256 RGB triples */
} varnock_info;

typedef struct varnock_rect {
  int32_t x, y, width, height; /* from the top row */
} varnock_rect;

/* A chunk header as the container holds it. Its size never changes. */
typedef struct varnock_chunk {
  char id[5];     /* four characters as they stand, then a 0 */
  int64_t offset; /* of its header in the file */
  int64_t size;   /* as declared */
} varnock_chunk;

typedef struct varnock_file varnock_file;

/* A handle, or NULL with `error` (which may be NULL) saying why. `options`
 * may be NULL for the defaults. Each reads the container's header and the
 * key frame, and nothing after it.
 *
 * A path may name a regular file, or a pipe, FIFO or device, which is read
 * as a stream: opened without waiting for a writer, and checked on the
 * descriptor itself. varnock_open_memory reads `bytes` where they are: they
 * must stay unchanged until varnock_close. varnock_open_descriptor reads
 * `descriptor` from its current position (seeking where it can) and does not
 * close it. A source's close is called on every path. */
VARNOCK_API varnock_file* varnock_open_path(const char* path, const varnock_options* options,
                                            varnock_error* error);
VARNOCK_API varnock_file* varnock_open_memory(const void* bytes, size_t size,
                                              const varnock_options* options, varnock_error* error);
VARNOCK_API varnock_file* varnock_open_descriptor(int descriptor, const varnock_options* options,
                                                  varnock_error* error);
VARNOCK_API varnock_file* varnock_open_source(const varnock_source* source,
                                              const varnock_options* options, varnock_error* error);
VARNOCK_API void varnock_close(varnock_file* file); /* NULL is nothing to close */

/* What a file holds, with the frames counted, into `info`, without the
 * picture: the key frame's rows are stepped over and no pixel area is
 * allocated. A status; `options` and `error` may be NULL. */
VARNOCK_API int varnock_inspect_path(const char* path, const varnock_options* options,
                                     varnock_info* info, varnock_error* error);
VARNOCK_API int varnock_inspect_memory(const void* bytes, size_t size,
                                       const varnock_options* options, varnock_info* info,
                                       varnock_error* error);
VARNOCK_API int varnock_inspect_source(const varnock_source* source, const varnock_options* options,
                                       varnock_info* info, varnock_error* error);

/* What the handle knows so far; the counted fields once counted. */
VARNOCK_API int varnock_file_info(const varnock_file* file, varnock_info* info);
/* Walks the rest of the container, counting its frames (the reader's place
 * is kept): the key frame and every complete frame after it, into
 * `*pictures`. Without salvage, data cut short is VARNOCK_CUT_SHORT, with
 * the pictures before the cut counted all the same. */
VARNOCK_API int varnock_count_pictures(varnock_file* file, int64_t* pictures, varnock_error* error);

VARNOCK_API int32_t varnock_width(const varnock_file* file);  /* 0 for NULL */
VARNOCK_API int32_t varnock_height(const varnock_file* file); /* 0 for NULL */
VARNOCK_API int varnock_element_bytes(const varnock_file* file);
/* varnock_count_pictures's count, or -1 when it fails or `file` is NULL. */
VARNOCK_API int64_t varnock_pictures(varnock_file* file);
/* 256 RGB triples: 768 bytes, valid while the handle is open; NULL for NULL. */
VARNOCK_API const uint8_t* varnock_palette(const varnock_file* file);

/* What reading said without failing: a key frame cut short, a cut that
 * salvage ended the stream at, a container that declares more than it
 * holds, ... `index` from 0 to varnock_warning_count() - 1. */
VARNOCK_API int64_t varnock_warning_count(const varnock_file* file);
VARNOCK_API int varnock_warning(const varnock_file* file, int64_t index, varnock_error* warning);

/* The chunk headers walked so far (all of them once counted), in file
 * order; the first 4096 are listed, info.chunks counts them all. */
VARNOCK_API int64_t varnock_chunk_count(const varnock_file* file);
VARNOCK_API int varnock_chunk_at(const varnock_file* file, int64_t index, varnock_chunk* chunk);

/* Picture `number` (0 is the key frame; negative counts from the end, which
 * counts the frames first) as width x height palette indexes, top row
 * first, into `indexes` of `size` bytes; `changed` (may be NULL) gets the
 * rectangle that changed from the picture before. Reading forward decodes
 * only the frames between; any other step starts from the nearest kept
 * picture. */
VARNOCK_API int varnock_read_frame(varnock_file* file, int64_t number, uint8_t* indexes,
                                   size_t size, varnock_rect* changed, varnock_error* error);

/* The same without a copy: `*top` gets picture `number`'s top row, where the
 * handle holds it, and `*row_step` the bytes from a row's start to the one
 * below it (negative: the file stores its rows bottom-up, each padded to a
 * multiple of 4 bytes), so row y starts at *top + y * *row_step. Valid until
 * the next read, view or count of the handle, or its close. `top`,
 * `row_step` and `changed` may each be NULL. */
VARNOCK_API int varnock_view_frame(varnock_file* file, int64_t number, const uint8_t** top,
                                   ptrdiff_t* row_step, varnock_rect* changed,
                                   varnock_error* error);

#ifdef __cplusplus
}
#endif

#endif
