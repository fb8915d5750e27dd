/* The benchmark's floor for an event over plain HTTP: the least a client can do for the same
 * exchange. It connects to an address (no name lookup) with TCP_NODELAY, sends the request, reads
 * the answer's first bytes and writes them to standard output; it exits 0 when they begin a 2xx
 * status line.
 *
 * usage: floor-http ADDRESS PORT LINE... "" BODY   (the request's lines, joined by CRLF) */
#include "tests/bench/floor.h"

int main(int argc, char** argv) {
  if (argc < 4) return floor_usage("floor-http ADDRESS PORT LINE... \"\" BODY");
  size_t length = 0;
  char* request = floor_request(argc - 3, argv + 3, &length);
  const int fd = floor_connect(argv[1], argv[2]);
  if (request == NULL || fd < 0) return 1;
  if (write(fd, request, length) != (ssize_t)length) return floor_fail("write");
  char answer[4096];
  const ssize_t got = read(fd, answer, sizeof answer);
  if (got <= 0) return floor_fail("read");
  return floor_answer(answer, (size_t)got);
}
