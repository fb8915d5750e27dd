/* What the two floor clients share: connecting, the request from its lines, judging the answer. */
#ifndef CORVAN_TESTS_BENCH_FLOOR_H
#define CORVAN_TESTS_BENCH_FLOOR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int floor_usage(const char* usage) {
  fprintf(stderr, "usage: %s\n", usage);
  return 2;
}

static int floor_fail(const char* step) {
  fprintf(stderr, "floor: %s failed\n", step);
  return 1;
}

/* A TCP connection to an IPv4 or IPv6 address, with TCP_NODELAY; -1 when it fails. */
static int floor_connect(const char* host, const char* port) {
  struct sockaddr_in6 v6 = {.sin6_family = AF_INET6, .sin6_port = htons((uint16_t)atoi(port))};
  struct sockaddr_in v4 = {.sin_family = AF_INET, .sin_port = v6.sin6_port};
  const int is_v4 = inet_pton(AF_INET, host, &v4.sin_addr) == 1;
  if (!is_v4 && inet_pton(AF_INET6, host, &v6.sin6_addr) != 1) {
    floor_fail("address");
    return -1;
  }
  const int fd = socket(is_v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    floor_fail("socket");
    return -1;
  }
  const int connected = is_v4 ? connect(fd, (struct sockaddr*)&v4, sizeof v4)
                              : connect(fd, (struct sockaddr*)&v6, sizeof v6);
  if (connected != 0) {
    floor_fail("connect");
    return -1;
  }
  return fd;
}

/* The request from its lines, one word each, the body the last (after an empty word): joined by
 * CRLF. Sets *length to its size. */
static char* floor_request(int count, char** lines, size_t* length) {
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += strlen(lines[i]) + 2;
  char* request = malloc(size + 1);
  if (request == NULL) return NULL;
  char* end = request;
  for (int i = 0; i < count; ++i) {
    if (i > 0) end = (char*)memcpy(end, "\r\n", 2) + 2;
    const size_t n = strlen(lines[i]);
    end = (char*)memcpy(end, lines[i], n) + n;
  }
  *length = (size_t)(end - request);
  return request;
}

/* Writes the answer's first bytes out; 0 when they begin a 2xx status line. */
static int floor_answer(const char* answer, size_t size) {
  if (fwrite(answer, 1, size, stdout) != size) return floor_fail("output");
  const int ok = size > 10 && memcmp(answer, "HTTP/1.", 7) == 0 && answer[9] == '2';
  return ok ? 0 : floor_fail("answer");
}

#endif
