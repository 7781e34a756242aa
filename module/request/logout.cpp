// SPDX-License-Identifier: Apache-2.0
// logout.cpp - ending a session: the session cookie erased, with the
// redirect to the single-logout URL or to the resume URL, or in place; a
// token in the query string is moved into the cookie first.
#include "logout.h"

#include "../text.h"
#include "cookies.h"
#include "request_urls.h"
#include "responses.h"

namespace {

// A token that came in the query string moves into the cookie first, and the
// browser is sent to the same URL without it; the logout then happens on
// that request.  True when that redirect was set up.
bool relocate_query_token(const modvlaa_config *config, request_rec *r, const char *token) {
    inform_prio(config, "Session token is located in the request URL query parameter");
    if (update_cookie(r, config, token) != 0) {
        return false;
    }
    if (!redirect_without_token(r, config)) {
        return false;
    }
    inform(config,
           "Exposing the updated session token, with a new inactivity limit, into the cookie "
           "header...");
    return true;
}

int redirect_to_resume_url(const modvlaa_config *config, request_rec *r, const char *resume) {
    const char *url = join_url_path(r->pool, config->base_url, resume);
    if (url == nullptr) {
        return HTTP_OK;
    }
    inform_data(config, "Logging out of the session via redirection to the resume URL:");
    log_redirect_target(config, url);
    set_redirect_location(r, url);
    return HTTP_MOVED_TEMPORARILY;
}

}  // namespace

int cancel_session(const modvlaa_config *config, request_rec *r, const char *resume,
                   const char *token, int location) noexcept {
    if (r == nullptr || config == nullptr) {
        return HTTP_OK;
    }
    if (resume == nullptr) {
        if (is_set(config->slo_url)) {
            inform_data(
                config,
                "Logging out of the session via redirection to the configured Velmora SLO URL:");
            log_redirect_target(config, config->slo_url);
            // The identity server rarely shares the cookie's domain: the
            // session ends here too, in the same answer.
            erase_cookie(r, config);
            set_redirect_location(r, config->slo_url);
            return HTTP_MOVED_TEMPORARILY;
        }
        inform_prio(config,
                    "Velmora SLO URL is not configured - cancelling the session internally...");
    } else if (is_set(config->base_url)) {
        inform_prio(config,
                    "Cancelling the session internally, with further logging out via Velmora base "
                    "URL, supplemented with a resume URI...");
    } else {
        inform_prio(config,
                    "Velmora base URL, required for session resuming, is not configured - "
                    "cancelling the session internally...");
    }
    if (token != nullptr && location == TOKEN_LOCATION_QUERY &&
        relocate_query_token(config, r, token)) {
        return HTTP_MOVED_TEMPORARILY;
    }
    erase_cookie(r, config);
    if (resume == nullptr || !is_set(config->base_url)) {
        return HTTP_OK;
    }
    return redirect_to_resume_url(config, r, resume);
}
