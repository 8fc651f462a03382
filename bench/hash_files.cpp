// The batch report's hashing alone, as batch does it for each input
// (sha256File: 64 KiB reads, the platform's SHA-256), on the files given:
//
//   varnock-bench-hash FILE...
//
// Prints each file's digest as sha256sum does ("DIGEST  FILE") on stdout,
// so that a script can check them against it and time both the same way.
#include <cstdio>
#include <string>

#include "batch/sha256.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: varnock-bench-hash FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const varnock::FileDigest digest = varnock::sha256File(argv[i]);
    if (digest.error) {
      std::fprintf(stderr, "varnock-bench-hash: %s: %s\n", argv[i], digest.error->reason.c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest.sha256.c_str(), argv[i]);
  }
  return status;
}
