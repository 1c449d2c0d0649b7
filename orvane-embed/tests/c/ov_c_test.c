/* A C11 host of the embedding interface: the edge cases of every function, then mixed requests
 * from eight threads on one handle. "--short" runs fewer rounds (for memcheck). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>

#include "orvane.h"

/* Changed by CHECK on the main thread alone; the workers count in their own Work, so this needs no
   lock. */
static int failures = 0;

/* Counts a failure and goes on, so code that needs a pointer must still test it after the CHECK.
   The do/while makes it a single statement. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static const char* const kHealth = "{\"jsonrpc\":\"2.0\",\"method\":\"health.check\",\"id\":1}";
/* Compared byte for byte, so the alphabetical order of the keys and the lack of spaces are part of
   what is tested. */
static const char* const kHealthAnswer =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"state\":\"Running\",\"status\":\"ok\"}}";

/* Takes the string back; true when it equals `expected`. */
static int take_equals(char* s, const char* expected) {
  /* A null string counts as unequal. It is freed either way, so a call can be nested in a CHECK
     without leaking its result. */
  const int same = s != NULL && strcmp(s, expected) == 0;
  ov_free_string(s);
  return same;
}

static int take_contains(char* s, const char* part) {
  const int found = s != NULL && strstr(s, part) != NULL;
  ov_free_string(s);
  return found;
}

static void edge_cases(void) {
  OvRuntime* rt;
  char* s;

  /* A null handle must give an error value or do nothing, and not crash the host. */
  CHECK(ov_pause(NULL) == -1);
  CHECK(ov_resume(NULL) == -1);
  CHECK(ov_start(NULL) == -1);
  ov_destroy(NULL);
  ov_free_string(NULL);
  CHECK(ov_ipc_request(NULL, kHealth) == NULL);
  CHECK(ov_render_svg(NULL, "welmoor.et0", "daily_et0") == NULL);

  /* Platform names are matched exactly: an unknown name and a capital letter are both refused. */
  CHECK(ov_create("{\"platform\":\"tv\"}") == NULL);
  CHECK(ov_create("{\"platform\":\"Desktop\"}") == NULL);
  /* The byte 0xff can't occur in UTF-8. */
  CHECK(ov_create("{\"platform\":\"ios\",\"socket_path\":\"\xff\"}") == NULL);
  CHECK(ov_create("not json") == NULL);

  /* A runtime that was never started must also be destroyed without trouble. */
  rt = ov_create("{\"platform\":\"wasm\"}");
  CHECK(rt != NULL);
  ov_destroy(rt);

  rt = ov_create(NULL);
  CHECK(rt != NULL);
  if (!rt) return;
  CHECK(ov_ipc_request(rt, kHealth) == NULL); /* not started */
  CHECK(ov_pause(rt) == 0);                   /* changes nothing */
  CHECK(ov_ipc_request(rt, kHealth) == NULL);
  CHECK(ov_start(rt) == 0);
  /* Starting twice is an error, while resuming twice, further down, is not: start throws outside
     its states, and resume does nothing. */
  CHECK(ov_start(rt) == -1);
  CHECK(take_equals(ov_ipc_request(rt, kHealth), kHealthAnswer));
  CHECK(ov_pause(rt) == 0);
  CHECK(ov_ipc_request(rt, kHealth) == NULL);
  /* A paused runtime takes neither requests nor a start; just the resume brings it back. */
  CHECK(ov_start(rt) == -1);
  CHECK(ov_resume(rt) == 0);
  CHECK(ov_resume(rt) == 0);
  CHECK(take_equals(ov_ipc_request(rt, kHealth), kHealthAnswer));

  CHECK(ov_ipc_request(rt, NULL) == NULL);
  CHECK(ov_ipc_request(rt, "not json") == NULL);
  /* 0xc3 opens a two-byte sequence, but a quote follows it. */
  CHECK(ov_ipc_request(rt, "{\"method\":\"\xc3\",\"id\":1}") == NULL);
  /* Without an id it is a notification, answered by an empty string. NULL would mean failure. */
  CHECK(take_equals(ov_ipc_request(rt, "{\"jsonrpc\":\"2.0\",\"method\":\"health.check\"}"), ""));
  /* From here two requests that parse but can't be served: they bring back an error object, not
     NULL. */
  CHECK(take_contains(ov_ipc_request(rt, "{\"method\":\"no.such\",\"id\":1}"), "\"code\":-32601"));
  CHECK(take_contains(ov_ipc_request(rt, "[1,2]"), "\"code\":-32600"));
  {
    /* 100,000 nested arrays */
    const size_t depth = 100000;
    /* Two brackets for each level and the terminator: 200,001 bytes. */
    char* deep = malloc(2 * depth + 1);
    CHECK(deep != NULL);
    if (deep) {
      memset(deep, '[', depth);
      memset(deep + depth, ']', depth);
      deep[2 * depth] = '\0';
      /* The reader must refuse such depth and not run out of stack. The leading bracket sends it
         down the path that reads the text whole. */
      CHECK(ov_ipc_request(rt, deep) == NULL);
      free(deep);
    }
  }

  s = ov_render_svg(rt, "welmoor.et0", "daily_et0");
  CHECK(s != NULL && strncmp(s, "<svg", 4) == 0);
  ov_free_string(s);
  CHECK(ov_render_svg(rt, "no.such", "daily_et0") == NULL);
  CHECK(ov_render_svg(rt, "welmoor.et0", "no_such") == NULL);
  /* The direct call has no default names, unlike the ov.render_svg method, which fills in missing
     ones. */
  CHECK(ov_render_svg(rt, "welmoor.et0", NULL) == NULL);
  CHECK(ov_render_svg(rt, NULL, "daily_et0") == NULL);
  CHECK(ov_render_svg(rt, "welmoor.et0\xff", "daily_et0") == NULL);
  ov_destroy(rt);
}

/* An enum constant, because a const int can't size a plain array in C. */
enum { kThreads = 8 };

/* One per thread. The handle and the strings are shared and just read; `mismatches` is written by
   its own thread alone. */
struct Work {
  OvRuntime* rt;
  int rounds;
  const char* request;
  const char* svg;   /* the 1-thread answers */
  const char* answer;
  int mismatches;
};

/* Even rounds render and odd ones send the request, so the two kinds of call overlap between
   threads, and two rounds are enough to make both. */
static int worker(void* arg) {
  struct Work* w = arg;
  int i;
  for (i = 0; i < w->rounds; ++i) {
    if (i % 2 == 0) {
      if (!take_equals(ov_render_svg(w->rt, "welmoor.et0", "daily_et0"), w->svg)) ++w->mismatches;
    } else {
      if (!take_equals(ov_ipc_request(w->rt, w->request), w->answer)) ++w->mismatches;
    }
  }
  return 0;
}

/* Takes both answers on one thread first, then has the workers compare theirs with them. */
static void threads(int rounds) {
  const char* const request = "{\"method\":\"ov.scenarios\",\"id\":7}";
  OvRuntime* rt = ov_create("{\"platform\":\"console\"}");
  char* svg;
  char* answer;
  struct Work work[kThreads];
  thrd_t ids[kThreads];
  int i;

  CHECK(rt != NULL && ov_start(rt) == 0);
  if (!rt) return;
  svg = ov_render_svg(rt, "welmoor.et0", "daily_et0");
  answer = ov_ipc_request(rt, request);
  CHECK(svg != NULL && answer != NULL);
  if (svg && answer) {
    for (i = 0; i < kThreads; ++i) {
      work[i].rt = rt;
      work[i].rounds = rounds;
      work[i].request = request;
      work[i].svg = svg;
      work[i].answer = answer;
      work[i].mismatches = 0;
      CHECK(thrd_create(&ids[i], worker, &work[i]) == thrd_success);
    }
    for (i = 0; i < kThreads; ++i) {
      /* The join comes before the check: after it the thread's count is final and may be read
         without a lock. */
      thrd_join(ids[i], NULL);
      CHECK(work[i].mismatches == 0);
    }
  }
  /* Freed after the joins, as the workers compare against these strings. NULL is accepted if a
     call failed. */
  ov_free_string(svg);
  ov_free_string(answer);
  ov_destroy(rt);
}

int main(int argc, char** argv) {
  /* Eight threads make 16 calls in the short run and 160 in the full one. */
  const int rounds = argc > 1 && strcmp(argv[1], "--short") == 0 ? 2 : 20;
  edge_cases();
  threads(rounds);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  else printf("all checks passed\n");
  return failures ? 1 : 0;
}
