/* libvarnock's C interface: delta files (*.DLT) read without process-wide
 * state, for C callers and for bindings from other languages.
 *
 * Every function that can fail returns a status (VARNOCK_OK, 0, or the
 * number of the message that says why, whose text varnock_status_text
 * gives) and, where asked, fills a varnock_error with the status and the
 * cause. Nothing is printed and nothing is thrown. Distinct varnock_file
 * handles share nothing: any number may be open and read at once, in any
 * threads; one handle is not to be used by two threads at the same time. */
#ifndef VARNOCK_VARNOCK_H
#define VARNOCK_VARNOCK_H

#include <stddef.h>
#include <stdint.h>

#include "varnock/export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VARNOCK_OK = 0
  /* Any other status is the number of a message of varnock's table plus 1;
   * varnock_status_name and varnock_status_text tell which. */
};

typedef struct varnock_file varnock_file;

typedef struct varnock_error {
  int status;       /* VARNOCK_OK or the failure */
  char reason[256]; /* the cause, possibly empty; always terminated */
} varnock_error;

typedef struct varnock_options {
  int64_t max_picture_bytes; /* 0: the default, 256 MiB */
} varnock_options;

/* What a file holds, as varnock-cli info tells it (but the chunks). */
typedef struct varnock_info {
  int32_t width, height;
  int32_t stride;    /* bytes a stored row takes */
  int element_bytes; /* 1, 2 or 4; 0 for a width with no decoder */
  int64_t frames;    /* complete frames after the key frame */
  int32_t stream_bytes;
  int key_frame_complete; /* 1 when the file holds every byte of the key frame */
  int64_t key_frame_missing_bytes;
  int complete;         /* 1 when the key frame is whole and the stream ends after a frame */
  int32_t break_offset; /* where in the stream an incomplete frame starts; -1 for none */
  uint8_t palette[768]; /* 256 RGB triples */
} varnock_info;

typedef struct varnock_rect {
  int32_t x, y, width, height; /* from the top row */
} varnock_rect;

/* "invalidDeltaFile" and "Invalid deltafile" for its status; "" and "" for
 * VARNOCK_OK, NULL for a number that is no status. */
VARNOCK_API const char* varnock_status_name(int status);
VARNOCK_API const char* varnock_status_text(int status);

/* A handle, or NULL with `error` (which may be NULL) saying why. `options`
 * may be NULL. The memory form copies nothing the handle needs later. */
VARNOCK_API varnock_file* varnock_open_path(const char* path, const varnock_options* options,
                                            varnock_error* error);
VARNOCK_API varnock_file* varnock_open_memory(const void* bytes, size_t size,
                                              const varnock_options* options, varnock_error* error);
VARNOCK_API void varnock_close(varnock_file* file);

/* What the file at `path` (or in `bytes`) holds, into `info`, without the
 * picture: the key frame's rows are stepped over and no pixel area is
 * allocated. A status; `options` and `error` may be NULL. */
VARNOCK_API int varnock_inspect_path(const char* path, const varnock_options* options,
                                     varnock_info* info, varnock_error* error);
VARNOCK_API int varnock_inspect_memory(const void* bytes, size_t size,
                                       const varnock_options* options, varnock_info* info,
                                       varnock_error* error);
/* The same of an open handle. */
VARNOCK_API void varnock_file_info(const varnock_file* file, varnock_info* info);

VARNOCK_API int32_t varnock_width(const varnock_file* file);
VARNOCK_API int32_t varnock_height(const varnock_file* file);
VARNOCK_API int varnock_element_bytes(const varnock_file* file);
/* The key frame and every complete frame after it. */
VARNOCK_API int64_t varnock_pictures(const varnock_file* file);
/* 1 when the key frame is whole and the stream ends after a frame. */
VARNOCK_API int varnock_complete(const varnock_file* file);
/* 256 RGB triples: 768 bytes, valid while the handle is open. */
VARNOCK_API const uint8_t* varnock_palette(const varnock_file* file);

/* Picture `number` (negative: from the end) as width x height palette
 * indexes, top row first, into `indexes` of `size` bytes; `changed` (may be
 * NULL) gets the rectangle that changed from the picture before. */
VARNOCK_API int varnock_read_frame(varnock_file* file, int64_t number, uint8_t* indexes,
                                   size_t size, varnock_rect* changed, varnock_error* error);

/* The same without a copy: `*top` gets picture `number`'s top row, where the
 * handle holds it, and `*row_step` the bytes from a row's start to the one
 * below it (negative: the file stores its rows bottom-up, each padded to a
 * multiple of 4 bytes), so row y starts at *top + y * *row_step. Valid until
 * the next read or view of the handle, or its close. `top`, `row_step` and
 * `changed` may each be NULL. */
VARNOCK_API int varnock_view_frame(varnock_file* file, int64_t number, const uint8_t** top,
                                   ptrdiff_t* row_step, varnock_rect* changed,
                                   varnock_error* error);

#ifdef __cplusplus
}
#endif

#endif
