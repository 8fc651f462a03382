/* What one reading of a file costs libvarnock, for the memory benchmark
 * (bench/library_memory.sh runs it under /usr/bin/time):
 *
 *   varnock-bench-lib-memory inspect|key|count|all|back FILE
 *
 * inspect: varnock_inspect_path; key: open and view the key frame, as a
 * thumbnailer does; count: open and count the frames; all: open and view
 * every picture forward; back: open, view the last picture, then every
 * tenth one back to the first. Prints what it found; exits 1 when the
 * library failed, with its status and reason. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "varnock/varnock.h"

static int failed(const varnock_error* error) {
  printf("failed: %s (%s): %s\n", varnock_status_name(error->status), error->message,
         error->reason);
  return 1;
}

int main(int argc, char** argv) {
  varnock_error error;
  varnock_info info;
  varnock_file* file;
  int64_t pictures = 0, n;
  const uint8_t* top = NULL;
  unsigned seen = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: varnock-bench-lib-memory inspect|key|count|all|back FILE\n");
    return 2;
  }
  info.struct_size = sizeof info;
  if (strcmp(argv[1], "inspect") == 0) {
    if (varnock_inspect_path(argv[2], NULL, &info, &error) != VARNOCK_OK) return failed(&error);
    printf("%dx%d, %lld frames, %lld chunks\n", (int)info.width, (int)info.height,
           (long long)info.frames, (long long)info.chunks);
    return 0;
  }
  file = varnock_open_path(argv[2], NULL, &error);
  if (!file) return failed(&error);
  if (strcmp(argv[1], "key") == 0) {
    if (varnock_view_frame(file, 0, &top, NULL, NULL, &error) != VARNOCK_OK) return failed(&error);
    seen = top[0];
  } else {
    if (varnock_count_pictures(file, &pictures, &error) != VARNOCK_OK) return failed(&error);
    if (strcmp(argv[1], "all") == 0) {
      for (n = 0; n < pictures; ++n) {
        if (varnock_view_frame(file, n, &top, NULL, NULL, &error) != VARNOCK_OK)
          return failed(&error);
        seen += top[0];
      }
    } else if (strcmp(argv[1], "back") == 0) {
      for (n = pictures - 1; n >= 0; n -= n == pictures - 1 ? 1 : 10) {
        if (varnock_view_frame(file, n, &top, NULL, NULL, &error) != VARNOCK_OK)
          return failed(&error);
        seen += top[0];
      }
    }
  }
  varnock_file_info(file, &info);
  printf("%dx%d, %lld pictures, %lld chunks walked (%u)\n", (int)info.width, (int)info.height,
         (long long)pictures, (long long)info.chunks, seen);
  varnock_close(file);
  return 0;
}
