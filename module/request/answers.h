/* SPDX-License-Identifier: Apache-2.0 */
// answers.h - bodies the agent sends for programs rather than people (the
// figures, the session's JSON): never stored by a cache.
#ifndef VLAA_REQUEST_ANSWERS_H
#define VLAA_REQUEST_ANSWERS_H

#include <apr_pools.h>
#include <httpd.h>

#define JSON_CONTENT_TYPE "application/json"

// `text` as a JSON string, quotes included: '"', '\\' and control bytes
// escaped, every other byte as it is. Pool memory.
const char *json_string(apr_pool_t *pool, const char *text) noexcept;

// Sends `body` with `status`, `content_type`, its Content-Length and
// "Cache-Control: no-store"; returns DONE. A HEAD request gets the headers.
int send_no_store_body(request_rec *r, int status, const char *content_type,
                       const char *body) noexcept;

// True when the request is for `name` (SetHandler).
bool is_handler_for(const request_rec *r, const char *name) noexcept;

// A GET or HEAD request goes on (OK); any other method is refused with 405
// and an Allow header.
int accept_only_reading(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_ANSWERS_H
