/*
 * orvane embedding interface (C11).
 *
 * A host owns an embedded orvane runtime through an opaque handle: it creates the runtime from
 * JSON configuration text, starts, pauses and resumes it, sends it JSON-RPC 2.0 request texts
 * and renders built-in scenario scenes as SVG.
 *
 * Results: functions returning int32_t give 0 for success and -1 for failure; functions
 * returning a pointer give NULL for failure. No error text crosses this interface; the in-band
 * errors of ov_ipc_request (JSON-RPC error objects) carry texts. No function lets an exception
 * or error escape into the host, and none ends the process.
 *
 * Strings: every string passed in is NUL-terminated UTF-8 (text that is not valid UTF-8 is
 * refused with NULL). Every string returned is NUL-terminated UTF-8, allocated by the library
 * and owned by the host, which gives it back with ov_free_string (on any thread) and never
 * frees it by other means. ov_free_string accepts nothing else.
 *
 * Threads: ov_ipc_request and ov_render_svg only read the runtime and may run at the same time
 * on several threads. ov_start, ov_pause, ov_resume and ov_destroy change it and must not
 * overlap with any other call on the same handle. The runtime's own two worker threads are
 * stopped and joined by ov_destroy, so the library may be unloaded afterwards.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An embedded runtime; valid from a successful ov_create until ov_destroy. */
typedef struct OvRuntime OvRuntime;

/*
 * A new runtime in the state Created, or NULL. config_json is the JSON text of the
 * configuration, e.g. {"platform":"desktop"} (platforms: desktop, android, ios, wasm, console;
 * optional "display" with all of width, height, density, dark_mode, locale; optional tcp_port,
 * socket_path, logging), or NULL for the desktop defaults.
 */
OvRuntime* ov_create(const char* config_json);

/* Stops the runtime, joins its threads and frees it. NULL is ignored. */
void ov_destroy(OvRuntime* runtime);

/* Created or stopped to running: 0; in any other state, or with NULL: -1. */
int32_t ov_start(OvRuntime* runtime);

/* Running to paused (otherwise nothing changes): 0; NULL: -1. */
int32_t ov_pause(OvRuntime* runtime);

/* Paused to running (otherwise nothing changes): 0; NULL: -1. */
int32_t ov_resume(OvRuntime* runtime);

/*
 * The response text to one JSON-RPC request text, as a new string; the empty string for a
 * notification (a request without "id"). NULL when the runtime is not running, the text is
 * not JSON or not UTF-8, or an argument is NULL.
 */
char* ov_ipc_request(OvRuntime* runtime, const char* request_json);

/*
 * The SVG text of scene scene_name of scenario builder builder_id (e.g. "welmoor.et0" and
 * "daily_et0") as a new string; NULL when the runtime is not running, the builder or scene is
 * unknown, or an argument is NULL.
 */
char* ov_render_svg(OvRuntime* runtime, const char* builder_id, const char* scene_name);

/* Frees a string returned by ov_ipc_request or ov_render_svg. NULL is ignored. */
void ov_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
