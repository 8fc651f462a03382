/* The C interface, from C: open from memory, read every picture, and the
 * failures by status. Exits 0 when all holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varnock/varnock.h"

static int failures = 0;

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static unsigned char* readAll(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes;
  if (!file) return NULL;
  fseek(file, 0, SEEK_END);
  *size = (size_t)ftell(file);
  rewind(file);
  bytes = malloc(*size ? *size : 1);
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
  if (argc != 2 || !(bytes = readAll(argv[1], &size))) return 2;

  file = varnock_open_memory(bytes, size, NULL, &error);
  CHECK(file != NULL);
  CHECK(error.status == VARNOCK_OK);
  if (file) {
    const int32_t width = varnock_width(file), height = varnock_height(file);
    CHECK(width == 81 && height == 61);
    CHECK(varnock_pictures(file) == 24);
    CHECK(varnock_complete(file) == 1);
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
      CHECK(rowStep <= -width);
      CHECK(memcmp(&viewed, &changed, sizeof viewed) == 0);
      for (y = 0; y < height; ++y)
        CHECK(memcmp(top + y * rowStep, picture + (size_t)y * (size_t)width, (size_t)width) == 0);
    }
    CHECK(varnock_view_frame(file, 24, NULL, NULL, NULL, &error) == error.status);
    CHECK(strcmp(varnock_status_name(error.status), "noSuchFrame") == 0);
    {
      /* Inspected without the picture: what the open handle tells. */
      varnock_info opened, inspected;
      memset(&opened, 0, sizeof opened); /* the padding too, for memcmp */
      memset(&inspected, 0, sizeof inspected);
      varnock_file_info(file, &opened);
      CHECK(varnock_inspect_memory(bytes, size, NULL, &inspected, &error) == VARNOCK_OK);
      CHECK(memcmp(&opened, &inspected, sizeof opened) == 0);
      CHECK(inspected.width == 81 && inspected.frames == 23 && inspected.complete == 1);
      CHECK(inspected.break_offset == -1 && inspected.stride == 84);
      CHECK(memcmp(inspected.palette, varnock_palette(file), sizeof inspected.palette) == 0);
      CHECK(varnock_inspect_path("/no/such/file.dlt", NULL, &inspected, &error) == error.status);
      CHECK(strcmp(varnock_status_name(error.status), "cannotOpenDeltaFile") == 0);
    }
    /* Past the end, and a buffer too small: failures with their names. */
    CHECK(varnock_read_frame(file, 24, picture, (size_t)width * (size_t)height, NULL, &error) ==
          error.status);
    CHECK(strcmp(varnock_status_name(error.status), "noSuchFrame") == 0);
    CHECK(varnock_read_frame(file, 0, picture, 10, NULL, &error) != VARNOCK_OK);
    free(picture);
    varnock_close(file);
  }
  free(bytes);

  file = varnock_open_memory("FORX", 4, NULL, &error);
  CHECK(file == NULL);
  CHECK(strcmp(varnock_status_name(error.status), "invalidDeltaFile") == 0);
  CHECK(strcmp(varnock_status_text(error.status), "Invalid deltafile") == 0);
  file = varnock_open_path("/no/such/file.dlt", NULL, &error);
  CHECK(file == NULL);
  CHECK(strcmp(varnock_status_name(error.status), "cannotOpenDeltaFile") == 0);
  CHECK(error.reason[0] != '\0');
  CHECK(varnock_status_text(VARNOCK_OK)[0] == '\0');
  CHECK(varnock_status_text(100000) == NULL);
  if (failures) fprintf(stderr, "%d failed\n", failures);
  return failures ? 1 : 0;
}
