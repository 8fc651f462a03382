/* Prints each picture of a delta file with a checksum of its palette
 * indexes, through libvarnock's C interface:
 *
 *   frame_checksums FILE.DLT
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <varnock/varnock.h>

/* Exits with 2 for a wrong command line, 1 when the file cannot be opened, memory runs out or a
   picture cannot be read, and 0 once every picture is printed. */
int main(int argc, char** argv) {
  varnock_error error;
  varnock_file* file;
  uint8_t* indexes;
  size_t size;
  int64_t n;
  if (argc != 2) {
    fprintf(stderr, "usage: frame_checksums FILE.DLT\n");
    return 2;
  }
  file = varnock_open_path(argv[1], NULL, &error);
  if (!file) {
    fprintf(stderr, "%s: %s%s%s\n", argv[1], varnock_status_text(error.status),
            error.reason[0] ? ": " : "", error.reason);
    return 1;
  }
  size = (size_t)varnock_width(file) * (size_t)varnock_height(file);
  /* malloc(0) may return null, which the next check would take for a lack of memory. */
  indexes = malloc(size ? size : 1);
  if (!indexes) return 1;
  printf("%s: %dx%d, %lld pictures\n", argv[1], (int)varnock_width(file), (int)varnock_height(file),
         (long long)varnock_pictures(file));
  for (n = 0; n < varnock_pictures(file); ++n) {
    varnock_rect changed;
    uint32_t sum = 0;
    size_t i;
    if (varnock_read_frame(file, n, indexes, size, &changed, &error) != VARNOCK_OK) {
      fprintf(stderr, "picture %lld: %s\n", (long long)n, varnock_status_text(error.status));
      return 1;
    }
    /* Covers the whole picture, not just the changed rectangle, and wraps modulo 2^32. Order
       counts: indexes 1, 2, 3 give (1 * 31 + 2) * 31 + 3 = 1026, printed as 00000402. */
    for (i = 0; i < size; ++i) sum = sum * 31 + indexes[i];
    printf("%lld %08x %dx%d at %d,%d\n", (long long)n, (unsigned)sum, (int)changed.width,
           (int)changed.height, (int)changed.x, (int)changed.y);
  }
  free(indexes);
  varnock_close(file);
  return 0;
}
