/* A newline-framed JSON-RPC load client for one Unix socket: N connections, each with one request
 * outstanding, driven by one thread through poll(2) so that the client needs a single core.
 * Prints {"requests_per_s":..,"p50_us":..,"p99_us":..,"requests":..} for the whole run.
 * Usage: rpc_load_client SOCKET CONNECTIONS SECONDS METHOD
 * Bounded: stops after SECONDS or 5,000,000 answers, whichever comes first. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum { kMaxConnections = 256, kMaxSamples = 5000000, kBuf = 65536 };

struct conn {
  int fd;
  uint64_t sent_at;
  uint64_t id;
  size_t have;
  char buf[kBuf];
};

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static int cmp_u64(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

static int send_request(struct conn* c, const char* method) {
  char line[512];
  const int n = snprintf(line, sizeof line, "{\"jsonrpc\":\"2.0\",\"method\":\"%s\",\"id\":%llu}\n", method,
                         (unsigned long long)++c->id);
  c->sent_at = now_ns();
  for (int done = 0; done < n;) {
    const ssize_t w = write(c->fd, line + done, (size_t)(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += (int)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s SOCKET CONNECTIONS SECONDS METHOD\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  if (count < 1 || count > kMaxConnections || seconds <= 0 || strlen(argv[1]) >= sizeof(((struct sockaddr_un*)0)->sun_path)) {
    fprintf(stderr, "bad arguments\n");
    return 2;
  }
  struct conn* conns = calloc((size_t)count, sizeof *conns);
  struct pollfd* fds = calloc((size_t)count, sizeof *fds);
  uint64_t* samples = malloc(sizeof(uint64_t) * kMaxSamples);
  if (!conns || !fds || !samples) return 1;
  for (int i = 0; i < count; ++i) {
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    strcpy(addr.sun_path, argv[1]);
    conns[i].fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (conns[i].fd < 0 || connect(conns[i].fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
      perror("connect");
      return 1;
    }
    fds[i].fd = conns[i].fd;
    fds[i].events = POLLIN;
  }
  size_t n = 0;
  const uint64_t start = now_ns();
  const uint64_t end = start + (uint64_t)(seconds * 1e9);
  for (int i = 0; i < count; ++i) {
    if (send_request(&conns[i], argv[4]) != 0) return 1;
  }
  while (n < kMaxSamples && now_ns() < end) {
    const int ready = poll(fds, (nfds_t)count, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 1;
    for (int i = 0; i < count && n < kMaxSamples; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      struct conn* c = &conns[i];
      const ssize_t r = read(c->fd, c->buf + c->have, kBuf - c->have);
      if (r <= 0) {
        fprintf(stderr, "connection %d closed\n", i);
        return 1;
      }
      c->have += (size_t)r;
      char* nl = memchr(c->buf, '\n', c->have);
      if (!nl) {
        if (c->have == kBuf) return 1;  // an answer longer than the buffer: not this bench's
        continue;
      }
      samples[n++] = now_ns() - c->sent_at;
      const size_t rest = c->have - (size_t)(nl + 1 - c->buf);
      memmove(c->buf, nl + 1, rest);
      c->have = rest;
      if (send_request(c, argv[4]) != 0) return 1;
    }
  }
  const double elapsed = (double)(now_ns() - start) / 1e9;
  if (n == 0) return 1;
  qsort(samples, n, sizeof *samples, cmp_u64);
  const double p50 = (double)samples[n / 2] / 1e3;
  const double p99 = (double)samples[(size_t)((double)(n - 1) * 0.99)] / 1e3;
  printf("{\"requests_per_s\":%.0f,\"p50_us\":%.1f,\"p99_us\":%.1f,\"requests\":%zu}\n", (double)n / elapsed, p50, p99, n);
  for (int i = 0; i < count; ++i) close(conns[i].fd);
  free(samples);
  free(fds);
  free(conns);
  return 0;
}
