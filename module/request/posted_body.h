/* SPDX-License-Identifier: Apache-2.0 */
// posted_body.h - a posted form read ahead of the application for a
// session token (token discovery asks for it), and the replay of what was
// read to the next reader of the body.
#ifndef VLAA_REQUEST_POSTED_BODY_H
#define VLAA_REQUEST_POSTED_BODY_H

#include <apr_buckets.h>
#include <apr_errno.h>
#include <httpd.h>
#include <strings.h>
#include <util_filter.h>

#include <cstddef>

#include "../agent.h"

// The posted body is a url-encoded form only when Content-Type is exactly
// that type, ignoring case: a charset parameter already rules it out.
inline bool has_form_content_type(const request_rec *r) noexcept {
    const char *content_type = apr_table_get(r->headers_in, "Content-Type");
    return content_type != nullptr &&
           strcasecmp(content_type, "application/x-www-form-urlencoded") == 0;
}

// Largest posted body (bytes still to be read) that is examined for a token.
#define VLAA_MAX_POSTED_TOKEN_BODY 65535L

// What the read-ahead of a posted body collected.
struct PostedBody {
    const char *text;  // NUL-terminated; null when no data arrived
    std::size_t text_len;
    std::size_t field_len;  // of the field name looked for
    bool name_confirmed;    // the body begins with the field's NAME=
    bool too_long;          // more than the limit arrived (no length announced)
    apr_off_t length_seen;  // bytes that had arrived when it was too long
};

// Bytes of body still to come (the announced length when the host has not
// set up a client block).
apr_off_t posted_body_remaining(const request_rec *r) noexcept;

// Reads the body until it is seen not to begin with `field`=, ends, fails
// or passes `limit` bytes; every bucket read is saved for the replay filter.
PostedBody read_posted_body(request_rec *r, const modvlaa_config *config, const char *field,
                            std::size_t field_len, apr_off_t limit) noexcept;

// The input filter's handle, set when the frame registers it.
extern ap_filter_rec_t *mod_vlaa_input_filter_handle;

extern "C" {
// The insert-filter hook: a posted form gets the input filter.
void mod_vlaa_insert_filter(request_rec *r) noexcept;
// Replays the posted body read ahead for a token.
apr_status_t mod_vlaa_input_filter(ap_filter_t *f, apr_bucket_brigade *bb, ap_input_mode_t mode,
                                   apr_read_type_e block, apr_off_t readbytes) noexcept;
}

#endif  // VLAA_REQUEST_POSTED_BODY_H
