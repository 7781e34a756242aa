// answers.cpp - bodies for programs, sent as they are.
#include "answers.h"

#include <http_protocol.h>
#include <http_request.h>
#include <strings.h>

#include <cstring>

int send_no_store_body(request_rec *r, int status, const char *content_type,
                       const char *body) noexcept {
    const apr_size_t length = std::strlen(body);
    r->status = status;
    ap_set_content_type(r, content_type);
    ap_set_content_length(r, static_cast<apr_off_t>(length));
    apr_table_setn(r->headers_out, "Cache-Control", "no-store");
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
