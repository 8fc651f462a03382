/* Prints each picture of a delta file with a checksum of its palette
 * indexes, through libvarnock's C interface; a file cut short gives what
 * it still holds, and says what was lost:
 *
 *   frame_checksums FILE.DLT
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <varnock/varnock.h>

/* The library's own words for the status stand in when the error carries no text, and the colon is
   printed only when a reason follows it. */
static void say(const char* path, const varnock_error* error) {
  fprintf(stderr, "%s: %s%s%s\n", path,
          error->text[0] ? error->text : varnock_status_text(error->status),
          error->reason[0] ? ": " : "", error->reason);
}

int main(int argc, char** argv) {
  varnock_options options;
  varnock_error error;
  varnock_file* file;
  uint8_t* indexes;
  size_t size;
  int64_t n, pictures = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: frame_checksums FILE.DLT\n");
    return 2;
  }
  /* Only the major numbers are compared: a run-time version of 20315 counts as 20315 / 10000 = 2. */
  if (varnock_version() / 10000 != VARNOCK_VERSION_MAJOR) {
    fprintf(stderr, "frame_checksums: built for libvarnock %d, running with %u\n",
            VARNOCK_VERSION_MAJOR, (unsigned)(varnock_version() / 10000));
    return 1;
  }
  varnock_options_init(&options);
  options.salvage = 1;
  file = varnock_open_path(argv[1], &options, &error);
  if (!file) {
    say(argv[1], &error);
    return 1;
  }
  if (varnock_count_pictures(file, &pictures, &error) != VARNOCK_OK) {
    say(argv[1], &error);
    varnock_close(file);
    return 1;
  }
  /* The error record also carries the warnings, so they print in the same form as failures. */
  for (n = 0; n < varnock_warning_count(file); ++n)
    if (varnock_warning(file, n, &error) == VARNOCK_OK) say(argv[1], &error);
  /* Both sides are widened before the product, which can exceed 32 bits. */
  size = (size_t)varnock_width(file) * (size_t)varnock_height(file);
  /* malloc(0) may return a null pointer, which would pass for a lack of memory, so at least one
     byte is asked for. */
  indexes = malloc(size ? size : 1);
  if (!indexes) {
    varnock_close(file);
    return 1;
  }
  printf("%s: %dx%d, %lld pictures\n", argv[1], (int)varnock_width(file), (int)varnock_height(file),
         (long long)pictures);
  for (n = 0; n < pictures; ++n) {
    varnock_rect changed;
    uint32_t sum = 0;
    size_t i;
    if (varnock_read_frame(file, n, indexes, size, &changed, &error) != VARNOCK_OK) {
      fprintf(stderr, "picture %lld: ", (long long)n);
      say(argv[1], &error);
      free(indexes);
      varnock_close(file);
      return 1;
    }
    /* Unsigned arithmetic wraps at 32 bits, and the order of the pixels counts: indexes 1, 2 give
       1 * 31 + 2 = 33, but 2, 1 give 63. */
    for (i = 0; i < size; ++i) sum = sum * 31 + indexes[i];
    printf("%lld %08x %dx%d at %d,%d\n", (long long)n, (unsigned)sum, (int)changed.width,
           (int)changed.height, (int)changed.x, (int)changed.y);
  }
  free(indexes);
  varnock_close(file);
  return 0;
}
