// SPDX-License-Identifier: Apache-2.0
// refresh.cpp - the stage after a protected request's session was found
// valid: slide the inactivity window, mark the first cookie request, write
// the re-encoded token into the cookie, move a token out of the query string
// or a posted form by redirecting, and expose the session's attributes.
#include "refresh.h"

#include <cstring>
#include <ctime>

#include "cookies.h"
#include "decision.h"
#include "exposure.h"
#include "request_urls.h"
#include "responses.h"
#include "session_fields.h"

namespace {

constexpr int kSessionHeadersRoom = 10;

// The decoded record belongs to this stage once it starts: released on
// every path, whatever the stage ends with.
class TokenRelease {
  public:
    explicit TokenRelease(zephyl_tokendata *tokendata) : tokendata_(tokendata) {}
    ~TokenRelease() { zephyl_free_tokendata(tokendata_); }
    TokenRelease(const TokenRelease &) = delete;
    TokenRelease &operator=(const TokenRelease &) = delete;

  private:
    zephyl_tokendata *tokendata_;
};

// zephyl_encode() reads payload_length, so it follows every change.
void sync_payload_length(zephyl_tokendata *tokendata) {
    tokendata->payload_length =
        tokendata->payload != nullptr ? static_cast<int32_t>(std::strlen(tokendata->payload)) : 0;
}

int set_time_field(zephyl_tokendata *tokendata, const char *key, time_t value) {
    if (zephyl_set_payload_time(&tokendata->payload, key, value) != 0) return -1;
    sync_payload_length(tokendata);
    return 0;
}

bool came_with_redirect_pending(int location) {
    return location == TOKEN_LOCATION_QUERY || location == TOKEN_LOCATION_FORM;
}

// Returns 1 for the session's first request, 0 for a subsequent one.
int mark_first_cookie_request(const modvlaa_config *config, zephyl_tokendata *tokendata,
                              int location, bool flagged) {
    if (location == TOKEN_LOCATION_QUERY) {
        inform(
            config,
            "Shall not set the update flag into the payload, for identification whether the "
            "request "
            "for resource is the first or subsequent one, due to impending redirection to the user "
            "browser for cleanup of session token from the request URL's attributes");
        return 1;
    }
    if (location == TOKEN_LOCATION_FORM) {
        inform(
            config,
            "Shall not set the update flag into the payload, for identification whether the "
            "request "
            "for resource is the first or subsequent one, due to impending redirection to the user "
            "browser for changing the POST method to GET");
        return 1;
    }
    if (flagged) {
        inform_prio(
            config,
            "The subsequent request for resource within the session - the update flag is present");
        return 0;
    }
    inform_prio(config,
                "The first request for resource within the session - the update flag is absent");
    inform_prio(config,
                "Setting the update flag into the payload to avoid repeat of operations, occurring "
                "once...");
    if (zephyl_set_payload_value(&tokendata->payload, VLAA_ZPH_UPDATE_FLAG, "TRUE") != 0) {
        error(config,
              "Cannot set the update flag into the payload to avoid repeat of operations, "
              "occurring once...");
    }
    sync_payload_length(tokendata);
    return 1;
}

// A failed encoding leaves the browser with its old token; the request goes on.
void write_refreshed_cookie(request_rec *r, const modvlaa_config *config,
                            const zephyl_tokendata *tokendata) {
    char *token = zephyl_encode(config->zph_api_instance, tokendata, r,
                                const_cast<modvlaa_config *>(config), nullptr);
    if (token == nullptr) {
        warning(config, "Cannot encode the updated payload");
        return;
    }
    inform(config,
           "Exposing the updated session token, with a new inactivity limit, into the cookie "
           "header...");
    update_cookie(r, config, token);
    zephyl_free(token);
}

// 302 when the URL could be built; VLAA_GO_ON lets the request go on with
// the token still in the browser's address.
int redirect_query_token(request_rec *r, const modvlaa_config *config) {
    if (!redirect_without_token(r, config)) return VLAA_GO_ON;
    record_decision(r, config, VlDecision::kRefreshed, "token moved into the session cookie");
    return HTTP_MOVED_TEMPORARILY;
}

// 303 turns the posted login form into a GET of the same URL.
const Refusal *redirect_posted_token(request_rec *r, const modvlaa_config *config, int *status) {
    inform_prio(config,
                "Enforcing redirection of the POST request, containing the session token, with "
                "change of POST method to GET...");
    char *url = build_browser_url_without_token(config, r);
    if (url == nullptr) {
        warning(config,
                "Cannot enforce redirection of the POST request, containing the session token - "
                "out of APR request pool");
        return &refusal_row(Refused::kNoRedirectUrl);
    }
    inform_data(config, "Redirecting request to the target URL:");
    inform_data(config, "%s", url);
    set_redirect_location(r, url);
    record_decision(r, config, VlDecision::kRefreshed,
                    "posted token moved into the session cookie");
    *status = HTTP_SEE_OTHER;
    return nullptr;
}

// With VelmoraSessionRefreshInterval N, a cookie token whose last refresh
// (its inactivity limit less the lifetime) is under N seconds old goes back
// unchanged, so the inactivity limit moves in steps of N. Under
// VelmoraSendAttributesOnce a token still without the update flag is
// rewritten, so that the flag is recorded once; without it nothing reads
// the flag, and such a client would pay a rewrite on every request.
bool refreshed_recently(const modvlaa_config *config, const SessionFields &fields, int location,
                        bool flagged) {
    if (config->session_refresh_interval <= 0 || came_with_redirect_pending(location) ||
        (config->send_attributes_once && !flagged))
        return false;
    if (!fields.not_on_or_after.readable) return false;
    time_t age = time(nullptr) - (fields.not_on_or_after.value - config->token_lifetime);
    if (age >= config->session_refresh_interval) return false;
    inform_prio(config,
                "The session was refreshed %li sec ago, within the refresh interval of %i sec - "
                "the session cookie is not rewritten",
                static_cast<long>(age), config->session_refresh_interval);
    return true;
}

bool should_expose(const modvlaa_config *config, int first_request) {
    if (!config->send_attributes_once) {
        inform(config, "Exposing session information is enabled for all requests");
        return true;
    }
    if (first_request) {
        inform(config,
               "Exposing session information is enabled for the first request and this is the "
               "first request");
        return true;
    }
    inform(config,
           "Exposing session information is enabled for the first request and this is the "
           "subsequent request");
    return false;
}

const Refusal *expose(request_rec *r, const modvlaa_config *config,
                      const zephyl_tokendata *tokendata, int start_page,
                      apr_table_t **session_headers) {
    apr_table_t *table = nullptr;
    if (start_page) {
        table = apr_table_make(r->pool, kSessionHeadersRoom);
        if (table == nullptr) return &refusal_row(Refused::kNoHeaderTable);
    }
    // A failed exposure has been logged; access is granted all the same.
    expose_sessioninfo(r, config, tokendata->payload, table);
    *session_headers = table;
    return nullptr;
}

const Refusal *finish(request_rec *r, const modvlaa_config *config,
                      const zephyl_tokendata *tokendata, int first_request, int start_page,
                      apr_table_t **session_headers) {
    if (!should_expose(config, first_request)) return nullptr;
    return expose(r, config, tokendata, start_page, session_headers);
}

}  // namespace

const Refusal *redirect_without_handover(request_rec *r, const modvlaa_config *config, int location,
                                         int *status) noexcept {
    *status = VLAA_GO_ON;
    if (location == TOKEN_LOCATION_QUERY) *status = redirect_query_token(r, config);
    if (location == TOKEN_LOCATION_FORM) return redirect_posted_token(r, config, status);
    return nullptr;
}

const Refusal *refresh_session(request_rec *r, const modvlaa_config *config,
                               zephyl_tokendata *tokendata, const SessionFields &fields,
                               int location, int start_page, apr_table_t **session_headers,
                               int *status) noexcept {
    TokenRelease release(tokendata);
    *session_headers = nullptr;
    *status = VLAA_GO_ON;
    // Presence of the flag is what counts: "false" marks a subsequent
    // request as well.
    const bool flagged = !came_with_redirect_pending(location) && fields.update_flag;
    if (refreshed_recently(config, fields, location, flagged))
        return finish(r, config, tokendata, !flagged, start_page, session_headers);

    inform_prio(
        config,
        "Updating the inactivity limit in the payload as per the configured token's lifetime...");
    if (set_time_field(tokendata, SESSION_INACTIVITY_LIMIT_FIELD,
                       time(nullptr) + config->token_lifetime) != 0) {
        return &refusal_row(Refused::kInactivityLimitNotUpdated);
    }
    int first_request = mark_first_cookie_request(config, tokendata, location, flagged);
    if (came_with_redirect_pending(location)) {
        inform_prio(config,
                    "Updating the \"not-before\" session creation time in the payload as per the "
                    "configured "
                    "\"not-before\" tolerance interval (%li sec)...",
                    static_cast<long>(config->token_notbefore_tolerance));
        if (set_time_field(tokendata, SESSION_CREATION_FIELD,
                           time(nullptr) - config->token_notbefore_tolerance) != 0) {
            return &refusal_row(Refused::kCreationTimeNotUpdated);
        }
    }
    write_refreshed_cookie(r, config, tokendata);

    if (location == TOKEN_LOCATION_QUERY) {
        *status = redirect_query_token(r, config);
        if (*status != VLAA_GO_ON) return nullptr;
    } else if (location == TOKEN_LOCATION_FORM) {
        return redirect_posted_token(r, config, status);
    }
    return finish(r, config, tokendata, first_request, start_page, session_headers);
}
