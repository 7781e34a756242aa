// SPDX-License-Identifier: Apache-2.0
// page_headers.cpp - the headers of pages, set once their content type is
// known. A protected page is not kept by the browser: the page of a granted
// session goes out with "no-store", so that Back after a logout asks the
// server again instead of showing the page from the cache. The agent's page
// in an error response says that it is UTF-8.
#include "page_headers.h"

#include <http_protocol.h>
#include <strings.h>

#include <cstring>

#include "cookies.h"
#include "pages.h"
#include "session_state.h"

ap_filter_rec_t *mod_vlaa_no_store_filter_handle = nullptr;

namespace {

// Pages, not their images, scripts and style sheets, which the browser
// may keep: they are as protected, but only a page shows what a user saw.
bool is_page(const char *content_type) {
    if (content_type == nullptr) return false;
    const size_t length = std::strcspn(content_type, "; \t");
    return (length == 9 && strncasecmp(content_type, "text/html", 9) == 0) ||
           (length == 21 && strncasecmp(content_type, "application/xhtml+xml", 21) == 0);
}

// The administrator's own caching directives take over from the agent's.
bool agent_controls_browser_cache(const modvlaa_config *config) {
    return config != nullptr && config->enable_user_browser_cache_control != 0 &&
           config->cache_control_header_value == nullptr;
}

}  // namespace

extern "C" void modvlaa_insert_no_store_filter(request_rec *r) noexcept {
    // A sub-request's output is part of its main request's page.
    if (r == nullptr || r->main != nullptr || mod_vlaa_no_store_filter_handle == nullptr) return;
    if (!agent_controls_browser_cache(modvlaa_server_config(r->server))) return;
    ap_add_output_filter_handle(mod_vlaa_no_store_filter_handle, nullptr, r, r->connection);
}

// Runs once, on the response's first data, when its content type is known
// and its headers are not yet sent.
extern "C" apr_status_t modvlaa_no_store_filter(ap_filter_t *f, apr_bucket_brigade *bb) noexcept {
    request_rec *r = f->r;
    ap_remove_output_filter(f);
    const SessionState *state = request_session_state(r);
    if (state != nullptr && state->granted && is_page(r->content_type)) {
        inform(modvlaa_server_config(r->server),
               "Marking the protected page 'Cache-Control: no-store'...");
        add_cache_control_directive(r, "no-store");
    }
    return ap_pass_brigade(f->next, bb);
}

extern "C" apr_status_t modvlaa_page_charset_filter(ap_filter_t *f,
                                                    apr_bucket_brigade *bb) noexcept {
    ap_set_content_type(f->r, PAGE_CONTENT_TYPE);
    ap_remove_output_filter(f);
    return ap_pass_brigade(f->next, bb);
}
