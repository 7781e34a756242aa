// SPDX-License-Identifier: Apache-2.0
// answers.cpp - bodies for programs, sent as they are.
#include "answers.h"

#include <apr_tables.h>
#include <http_protocol.h>
#include <http_request.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

const char *json_string(apr_pool_t *pool, const char *text) noexcept {
    apr_array_header_t *out = apr_array_make(pool, 32, 1);
    APR_ARRAY_PUSH(out, char) = '"';
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != 0; ++c) {
        if (*c == '"' || *c == '\\') {
            APR_ARRAY_PUSH(out, char) = '\\';
            APR_ARRAY_PUSH(out, char) = static_cast<char>(*c);
        } else if (*c < 0x20 || *c == 0x7f) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);  // six characters
            for (const char *e = escaped; *e != '\0'; ++e) APR_ARRAY_PUSH(out, char) = *e;
        } else {
            APR_ARRAY_PUSH(out, char) = static_cast<char>(*c);
        }
    }
    APR_ARRAY_PUSH(out, char) = '"';
    APR_ARRAY_PUSH(out, char) = '\0';
    return out->elts;
}

int send_no_store_body(request_rec *r, int status, const char *content_type,
                       const char *body) noexcept {
    const apr_size_t length = std::strlen(body);
    r->status = status;
    ap_set_content_type(r, content_type);
    ap_set_content_length(r, static_cast<apr_off_t>(length));
    // no-store covers what the agent may have asked of caches already
    // (private, no-cache="set-cookie"), which it keeps in err_headers_out.
    apr_table_unset(r->headers_out, "Cache-Control");
    apr_table_setn(r->err_headers_out, "Cache-Control", "no-store");
    if (!r->header_only) ap_rwrite(body, static_cast<int>(length), r);
    return DONE;
}

bool is_handler_for(const request_rec *r, const char *name) noexcept {
    return r->handler != nullptr && strcasecmp(r->handler, name) == 0;
}

int accept_only_reading(request_rec *r) noexcept {
    // The 405 answer's Allow header lists these (HEAD goes with GET).
    ap_allow_methods(r, REPLACE_ALLOW, "GET", nullptr);
    return r->method_number == M_GET ? OK : HTTP_METHOD_NOT_ALLOWED;
}
