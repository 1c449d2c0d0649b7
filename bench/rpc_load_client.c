/* A newline-framed JSON-RPC load client for one Unix socket: N connections, each with one request
 * outstanding, driven through poll(2) by THREADS threads (default 1), each with its share of the
 * connections, so that the client needs no more cores than it is given: one thread can answer
 * fewer requests a second than a server on two cores.
 * Prints {"requests_per_s":..,"p50_us":..,"p99_us":..,"requests":..} for the whole run.
 * Usage: rpc_load_client SOCKET CONNECTIONS SECONDS METHOD [THREADS]
 * Bounded: stops after SECONDS or 5,000,000 answers, whichever comes first. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum { kMaxConnections = 256, kMaxThreads = 16, kMaxSamples = 5000000, kBuf = 65536 };

struct conn {
  int fd;
  uint64_t sent_at;
  uint64_t id;
  size_t have;
  char buf[kBuf];
};

/* One thread's connections; its latencies go into the shared sample array through `taken`. */
struct share {
  struct conn* conns;
  struct pollfd* fds;
  int count;
  const char* method;
  uint64_t end;
  int failed;
};

static uint64_t* samples;
static atomic_size_t taken;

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

/* False once the sample array is full. */
static int record(uint64_t latency) {
  const size_t at = atomic_fetch_add_explicit(&taken, 1, memory_order_relaxed);
  if (at >= kMaxSamples) return 0;
  samples[at] = latency;
  return 1;
}

static void* drive(void* arg) {
  struct share* s = arg;
  for (int i = 0; i < s->count; ++i) {
    if (send_request(&s->conns[i], s->method) != 0) {
      s->failed = 1;
      return NULL;
    }
  }
  while (now_ns() < s->end) {
    const int ready = poll(s->fds, (nfds_t)s->count, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < s->count; ++i) {
      if (!(s->fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      struct conn* c = &s->conns[i];
      const ssize_t r = read(c->fd, c->buf + c->have, kBuf - c->have);
      if (r <= 0) {
        fprintf(stderr, "connection closed\n");
        s->failed = 1;
        return NULL;
      }
      c->have += (size_t)r;
      char* nl = memchr(c->buf, '\n', c->have);
      if (!nl) {
        if (c->have == kBuf) {  // an answer longer than the buffer: not this bench's
          s->failed = 1;
          return NULL;
        }
        continue;
      }
      if (!record(now_ns() - c->sent_at)) return NULL;
      const size_t rest = c->have - (size_t)(nl + 1 - c->buf);
      memmove(c->buf, nl + 1, rest);
      c->have = rest;
      if (send_request(c, s->method) != 0) {
        s->failed = 1;
        return NULL;
      }
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: %s SOCKET CONNECTIONS SECONDS METHOD [THREADS]\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  int threads = argc == 6 ? atoi(argv[5]) : 1;
  if (count < 1 || count > kMaxConnections || seconds <= 0 || threads < 1 || threads > kMaxThreads ||
      strlen(argv[1]) >= sizeof(((struct sockaddr_un*)0)->sun_path)) {
    fprintf(stderr, "bad arguments\n");
    return 2;
  }
  if (threads > count) threads = count;
  struct conn* conns = calloc((size_t)count, sizeof *conns);
  struct pollfd* fds = calloc((size_t)count, sizeof *fds);
  samples = malloc(sizeof(uint64_t) * kMaxSamples);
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
  const uint64_t start = now_ns();
  struct share shares[kMaxThreads];
  pthread_t ids[kMaxThreads];
  for (int t = 0, first = 0; t < threads; ++t) {
    const int mine = count / threads + (t < count % threads);
    shares[t] = (struct share){conns + first, fds + first, mine, argv[4], start + (uint64_t)(seconds * 1e9), 0};
    first += mine;
    if (pthread_create(&ids[t], NULL, drive, &shares[t]) != 0) return 1;
  }
  int failed = 0;
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    failed |= shares[t].failed;
  }
  const double elapsed = (double)(now_ns() - start) / 1e9;
  size_t n = atomic_load(&taken);
  if (n > kMaxSamples) n = kMaxSamples;
  if (failed || n == 0) return 1;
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
