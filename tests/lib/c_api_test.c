/* The C interface, from C: open from memory, read every picture, the
 * failures by status, and every function given NULL, zero and sizes that
 * are wrong. Exits 0 when all holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varnock/varnock.h"

/* Puts one delta file, named on the command line, through the C interface: first complete, then
   cut by a byte, then replaced by foreign data, missing names and NULL. CHECK adds each broken
   expectation to failures and carries on, so one run reports more than the first, and main turns
   the count into the exit status. Status 2 is for a missing argument or a file that cannot be
   read. The expected sizes and counts are fixed numbers, so they hold for one particular input
   only. */
static int failures = 0;

/* The do/while (0) makes this a single statement, so it can be the unbraced body of a for loop, as
   in the row comparison below. It does not leave the function on failure, hence the separate if
   (file) after the first open. */
#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* Takes the size from the position at the end, so the path must name a seekable file. The caller
   owns the returned buffer and frees it; NULL means that opening, allocating or reading failed. */
static unsigned char* readAll(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes;
  if (!file) return NULL;
  fseek(file, 0, SEEK_END);
  *size = (size_t)ftell(file);
  rewind(file);
  /* malloc(0) may return NULL, which the caller would take for a failure, so an empty file gets
     one byte. */
  bytes = malloc(*size ? *size : 1);
  /* A short read gives up the buffer: the caller gets the complete file or nothing. */
  if (bytes && fread(bytes, 1, *size, file) != *size) {
    free(bytes);
    bytes = NULL;
  }
  fclose(file);
  return bytes;
}

int main(int argc, char** argv) {
  size_t size = 0;
  unsigned char* bytes;
  varnock_error error;
  varnock_file* file;
  uint8_t* picture;
  int64_t n;
  varnock_rect changed;
  /* argc is tested first, so argv[1] is read only when it exists. */
  if (argc != 2 || !(bytes = readAll(argv[1], &size))) return 2;

  file = varnock_open_memory(bytes, size, NULL, &error);
  CHECK(file != NULL);
  CHECK(error.status == VARNOCK_OK);
  if (file) {
    const int32_t width = varnock_width(file), height = varnock_height(file);
    varnock_info info;
    /* The caller states the size of its struct before the call; a wrong one is refused, as the
       size of 8 further down shows. */
    info.struct_size = sizeof info;
    /* Opening read the key frame alone: the frames are not counted yet. */
    CHECK(varnock_file_info(file, &info) == VARNOCK_OK);
    CHECK(width == 81 && height == 61 && info.counted == 0 && info.frames == -1);
    CHECK(info.declared_bytes == (int64_t)size && info.held_bytes == (int64_t)size);
    /* This call does the counting, so it must stay after the check for counted == 0. The 24
       pictures are the key frame and the 23 frames that info reports next. */
    CHECK(varnock_pictures(file) == 24);
    CHECK(varnock_file_info(file, &info) == VARNOCK_OK);
    CHECK(info.counted == 1 && info.complete == 1 && info.frames == 23 && info.salvaged == 0);
    CHECK(varnock_chunk_count(file) == info.chunks && info.chunks >= 4);
    /* Rows are packed without padding here: 81 * 61 = 4941 bytes, although the stored stride is
       84. */
    picture = malloc((size_t)width * (size_t)height);
    for (n = 0; n < varnock_pictures(file); ++n) {
      CHECK(varnock_read_frame(file, n, picture, (size_t)width * (size_t)height, &changed,
                               &error) == VARNOCK_OK);
      CHECK(changed.width >= 1 && changed.x + changed.width <= width);
    }
    /* Viewed where the handle holds it: the rows read gives, the same rectangle. */
    for (n = varnock_pictures(file) - 1; n >= 0; n -= 5) {
      const uint8_t* top = NULL;
      ptrdiff_t rowStep = 0;
      varnock_rect viewed;
      int32_t y;
      CHECK(varnock_read_frame(file, n, picture, (size_t)width * (size_t)height, &changed,
                               &error) == VARNOCK_OK);
      CHECK(varnock_view_frame(file, n, &top, &rowStep, &viewed, &error) == VARNOCK_OK);
      /* A negative step means the top row lies last in memory, with at least width bytes from row
         to row. Adding y * rowStep to top therefore walks down through memory while picture is
         walked upwards. */
      CHECK(rowStep <= -width);
      CHECK(memcmp(&viewed, &changed, sizeof viewed) == 0);
      for (y = 0; y < height; ++y)
        CHECK(memcmp(top + y * rowStep, picture + (size_t)y * (size_t)width, (size_t)width) == 0);
    }
    /* Pictures are numbered 0 to 23, so 24 is the first number past the end. */
    CHECK(varnock_view_frame(file, 24, NULL, NULL, NULL, &error) == VARNOCK_NO_SUCH_FRAME);
    CHECK(error.status == VARNOCK_NO_SUCH_FRAME && strcmp(error.message, "noSuchFrame") == 0);
    {
      /* Inspected without the picture: what the open handle tells. */
      varnock_info opened, inspected;
      memset(&opened, 0, sizeof opened); /* the padding too, for memcmp */
      memset(&inspected, 0, sizeof inspected);
      /* Set after the memset calls, which would otherwise wipe the sizes again. */
      opened.struct_size = inspected.struct_size = sizeof opened;
      CHECK(varnock_file_info(file, &opened) == VARNOCK_OK);
      CHECK(varnock_inspect_memory(bytes, size, NULL, &inspected, &error) == VARNOCK_OK);
      /* Equal only because the handle has been counted by now; a freshly opened one would still
         report frames as -1, while inspecting gives 23. */
      CHECK(memcmp(&opened, &inspected, sizeof opened) == 0);
      CHECK(inspected.width == 81 && inspected.frames == 23 && inspected.complete == 1);
      /* No break is -1, and the stride is the width of 81 rounded up to a multiple of four. */
      CHECK(inspected.break_offset == -1 && inspected.stride == 84);
      CHECK(memcmp(inspected.palette, varnock_palette(file), sizeof inspected.palette) == 0);
      CHECK(varnock_inspect_path("/no/such/file.dlt", NULL, &inspected, &error) ==
            VARNOCK_CANNOT_OPEN);
      CHECK(strcmp(error.message, "cannotOpenDeltaFile") == 0 && error.reason[0] != '\0');
    }
    /* Past the end, and a buffer too small: failures of their own. */
    CHECK(varnock_read_frame(file, 24, picture, (size_t)width * (size_t)height, NULL, &error) ==
          VARNOCK_NO_SUCH_FRAME);
    CHECK(varnock_read_frame(file, 0, picture, 10, NULL, &error) == VARNOCK_BUFFER_TOO_SMALL);
    CHECK(error.status == VARNOCK_BUFFER_TOO_SMALL && error.reason[0] != '\0');
    CHECK(varnock_read_frame(file, 0, NULL, (size_t)width * (size_t)height, NULL, &error) ==
          VARNOCK_INVALID_ARGUMENT);
    /* A struct_size smaller than version 1's is refused, not overrun. */
    info.struct_size = 8;
    CHECK(varnock_file_info(file, &info) == VARNOCK_INVALID_ARGUMENT);
    {
      varnock_chunk chunk;
      CHECK(varnock_chunk_at(file, 0, &chunk) == VARNOCK_OK && strcmp(chunk.id, "OHDR") == 0);
      /* Both edges of the valid range, 0 to count - 1, are tried from outside. */
      CHECK(varnock_chunk_at(file, -1, &chunk) == VARNOCK_INVALID_ARGUMENT);
      CHECK(varnock_chunk_at(file, varnock_chunk_count(file), &chunk) == VARNOCK_INVALID_ARGUMENT);
      CHECK(varnock_chunk_at(file, 0, NULL) == VARNOCK_INVALID_ARGUMENT);
      CHECK(varnock_warning_count(file) == 0);
      /* With no warnings, even index 0 is out of range. */
      CHECK(varnock_warning(file, 0, &error) == VARNOCK_INVALID_ARGUMENT);
    }
    free(picture);
    varnock_close(file);
  }

  /* Cut short by its last byte: without salvage, the frames before the cut
   * and then the cut; with it, the cut ends the stream, with a warning. */
  {
    varnock_options options;
    varnock_info info;
    int64_t pictures = 0;
    int64_t k;
    CHECK(varnock_options_init(&options) == VARNOCK_OK);
    CHECK(options.struct_size == sizeof options && options.salvage == 0);
    /* Losing one byte costs the last picture: 23 remain of 24. */
    file = varnock_open_memory(bytes, size - 1, &options, &error);
    CHECK(file != NULL);
    /* The count fails, yet still delivers the pictures that precede the cut. */
    CHECK(varnock_count_pictures(file, &pictures, &error) == VARNOCK_CUT_SHORT);
    CHECK(pictures == 23 && strcmp(error.message, "deltaFileReadError") == 0);
    /* This call has no status to return, so a failed count shows as -1. */
    CHECK(varnock_pictures(file) == -1);
    varnock_close(file);
    options.salvage = 1;
    file = varnock_open_memory(bytes, size - 1, &options, &error);
    CHECK(file != NULL);
    CHECK(varnock_count_pictures(file, &pictures, &error) == VARNOCK_OK && pictures == 23);
    info.struct_size = sizeof info;
    CHECK(varnock_file_info(file, &info) == VARNOCK_OK);
    CHECK(info.salvaged == 1 && info.complete == 0 && info.held_bytes == (int64_t)size - 1);
    CHECK(varnock_warning_count(file) >= 1);
    for (k = 0; k < varnock_warning_count(file); ++k)
      CHECK(varnock_warning(file, k, &error) == VARNOCK_OK && error.status == VARNOCK_CUT_SHORT);
    varnock_close(file);
  }
  /* Freed only here, since the handles opened on these bytes are closed by now. */
  free(bytes);

  file = varnock_open_memory("FORX", 4, NULL, &error);
  CHECK(file == NULL);
  CHECK(error.status == VARNOCK_NOT_DELTA_FILE);
  CHECK(strcmp(error.message, "invalidDeltaFile") == 0);
  CHECK(strcmp(error.text, "Invalid deltafile") == 0);
  file = varnock_open_path("/no/such/file.dlt", NULL, &error);
  CHECK(file == NULL);
  CHECK(error.status == VARNOCK_CANNOT_OPEN);
  CHECK(strcmp(error.message, "cannotOpenDeltaFile") == 0);
  CHECK(error.reason[0] != '\0');
  file = varnock_open_path("/", NULL, &error);
  CHECK(file == NULL && error.status == VARNOCK_CANNOT_OPEN);

  /* Every status has a name and a text; nothing else has. */
  {
    int s;
    /* Status codes run from 0 to VARNOCK_STATUS_LIMIT - 1, so the limit itself is the first
       without a name. */
    for (s = 0; s < VARNOCK_STATUS_LIMIT; ++s)
      CHECK(varnock_status_name(s) != NULL && varnock_status_text(s) != NULL);
    CHECK(strcmp(varnock_status_name(VARNOCK_CUT_SHORT), "cut_short") == 0);
    /* Success has an empty text, not a NULL one. */
    CHECK(varnock_status_text(VARNOCK_OK)[0] == '\0');
    CHECK(varnock_status_text(100000) == NULL && varnock_status_name(-1) == NULL);
    CHECK(varnock_status_name(VARNOCK_STATUS_LIMIT) == NULL);
    CHECK(varnock_version() == VARNOCK_VERSION && VARNOCK_VERSION_MAJOR == 1);
  }

  /* NULL and zero everywhere: a status, never a crash. */
  {
    varnock_info info;
    varnock_options options;
    varnock_source source;
    int64_t pictures;
    const uint8_t* top;
    /* Set so that the inspect calls below fail for their NULL arguments and not for a bad size. */
    info.struct_size = sizeof info;
    CHECK(varnock_options_init(NULL) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_open_path(NULL, NULL, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_open_path(NULL, NULL, NULL) == NULL);
    CHECK(varnock_open_memory(NULL, 10, NULL, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    /* NULL with length 0 counts as empty data, which is no delta file; NULL with length 10 above
       is a bad argument. */
    CHECK(varnock_open_memory(NULL, 0, NULL, &error) == NULL &&
          error.status == VARNOCK_NOT_DELTA_FILE);
    CHECK(varnock_open_descriptor(-1, NULL, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_open_source(NULL, NULL, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    memset(&source, 0, sizeof source);
    CHECK(varnock_open_source(&source, NULL, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    /* With the size now right, the source is still refused, as its other members are all zero. */
    source.struct_size = sizeof source;
    CHECK(varnock_open_source(&source, NULL, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    memset(&options, 0, sizeof options);
    CHECK(varnock_open_memory("FORM", 4, &options, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT);
    /* Starts from valid defaults, so that max_chunks is the only wrong value and must be what the
       reason is about. */
    varnock_options_init(&options);
    options.max_chunks = -5;
    CHECK(varnock_open_memory("FORM", 4, &options, &error) == NULL &&
          error.status == VARNOCK_INVALID_ARGUMENT && error.reason[0] != '\0');
    CHECK(varnock_inspect_path(NULL, NULL, &info, &error) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_inspect_path("x", NULL, NULL, &error) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_inspect_memory(NULL, 3, NULL, &info, &error) == VARNOCK_INVALID_ARGUMENT);
    /* The error pointer may be NULL too; the status is still returned. */
    CHECK(varnock_inspect_memory(NULL, 0, NULL, &info, NULL) == VARNOCK_NOT_DELTA_FILE);
    CHECK(varnock_inspect_source(NULL, NULL, &info, &error) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_file_info(NULL, &info) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_count_pictures(NULL, &pictures, &error) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_width(NULL) == 0 && varnock_height(NULL) == 0);
    CHECK(varnock_element_bytes(NULL) == 0 && varnock_pictures(NULL) == -1);
    CHECK(varnock_palette(NULL) == NULL);
    CHECK(varnock_warning_count(NULL) == 0 && varnock_chunk_count(NULL) == 0);
    CHECK(varnock_warning(NULL, 0, &error) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_warning(NULL, 0, NULL) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_chunk_at(NULL, 0, NULL) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_read_frame(NULL, 0, NULL, 0, NULL, NULL) == VARNOCK_INVALID_ARGUMENT);
    CHECK(varnock_view_frame(NULL, 0, &top, NULL, NULL, &error) == VARNOCK_INVALID_ARGUMENT);
    varnock_close(NULL);
  }
  if (failures) fprintf(stderr, "%d failed\n", failures);
  /* The count itself is not returned: exit statuses are commonly cut to eight bits, and 256
     failures would then look like success. */
  return failures ? 1 : 0;
}
