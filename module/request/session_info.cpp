// SPDX-License-Identifier: Apache-2.0
// session_info.cpp - the session as JSON, never refreshed, never the token.
#include "session_info.h"

#include <apr_strings.h>
#include <apr_tables.h>

#include <cstring>
#include <ctime>

#include "../agent.h"
#include "answers.h"
#include "decision.h"
#include "discovery.h"
#include "exposure.h"
#include "exposure_text.h"
#include "request_urls.h"
#include "responses.h"
#include "token_opening.h"
#include "validation.h"

namespace {

// The values of one attribute name, in payload order.
struct AttributeValues {
    const char *name;
    apr_array_header_t *values;  // const char * (JSON strings)
};

// The first cookie of the agent's name that opens and holds a valid
// session; the record is the caller's to release.
bool read_session(request_rec *r, const modvlaa_config *config, time_t now,
                  zephyl_tokendata *tokendata, SessionTimes *times) {
    SessionCookies cookies;
    find_cookie_tokens(r, config, &cookies);
    const apr_array_header_t *tokens = cookies.tokens;
    for (int i = 0; tokens != nullptr && i < tokens->nelts; ++i) {
        if (open_session_token(r, config, APR_ARRAY_IDX(tokens, i, const char *), tokendata) ==
                nullptr &&
            session_valid_at(config, tokendata, now, times)) {
            return true;
        }
        zephyl_free_tokendata(tokendata);
    }
    return false;
}

AttributeValues *values_of(apr_pool_t *pool, apr_array_header_t *attributes, const char *name) {
    auto *all = reinterpret_cast<AttributeValues *>(attributes->elts);
    for (int i = 0; i < attributes->nelts; ++i) {
        if (std::strcmp(all[i].name, name) == 0) return &all[i];
    }
    auto *added = static_cast<AttributeValues *>(apr_array_push(attributes));
    *added = AttributeValues{name, apr_array_make(pool, 2, sizeof(const char *))};
    return added;
}

// {"name": ["value", ...], ...} of the attributes the filters let through.
const char *attributes_json(apr_pool_t *pool, const modvlaa_config *config, const char *payload) {
    apr_array_header_t *attributes = apr_array_make(pool, 8, sizeof(AttributeValues));
    for (const char *line = payload; line != nullptr;) {
        PayloadAttributeLine parts;
        line = split_payload_line(line, &parts);
        if (!is_exposed_attribute(config, parts)) continue;
        const char *name = json_string(pool, apr_pstrmemdup(pool, parts.key, parts.key_length));
        const char *value = decode_exposed_value(pool, parts.value, parts.value_length);
        APR_ARRAY_PUSH(values_of(pool, attributes, name)->values, const char *) =
            json_string(pool, value != nullptr ? value : "");
    }
    apr_array_header_t *members = apr_array_make(pool, attributes->nelts, sizeof(const char *));
    const auto *all = reinterpret_cast<const AttributeValues *>(attributes->elts);
    for (int i = 0; i < attributes->nelts; ++i) {
        APR_ARRAY_PUSH(members, const char *) =
            apr_pstrcat(pool, i == 0 ? "" : ", ", all[i].name, ": [",
                        apr_array_pstrcat(pool, all[i].values, ','), "]", nullptr);
    }
    return apr_pstrcat(pool, "{", apr_array_pstrcat(pool, members, '\0'), "}", nullptr);
}

// A page that polls sends its own address as the Referer: after a login the
// user comes back to that page rather than to this endpoint. Another
// origin's address is never used.
const char *return_url(request_rec *r, const modvlaa_config *config) {
    const char *referer = apr_table_get(r->headers_in, "Referer");
    const char *origin = build_browser_baseurl(config, r);
    if (referer != nullptr && origin != nullptr &&
        std::strncmp(referer, origin, std::strlen(origin)) == 0) {
        return referer;
    }
    return nullptr;
}

const char *session_json(request_rec *r, const modvlaa_config *config, time_t now,
                         const zephyl_tokendata &tokendata, const SessionTimes &times) {
    char *user = zephyl_get_payload_value(tokendata.payload, SESSION_SUBJECT_FIELD);
    const char *user_json = user != nullptr ? json_string(r->pool, user) : "null";
    zephyl_free(user);
    const char *login_url = login_url_for(r, config, return_url(r, config));
    return apr_psprintf(r->pool,
                        "{\"user\": %s, \"attributes\": %s, \"inactivity_limit_seconds\": %ld, "
                        "\"renew_until_seconds\": %ld, \"login_url\": %s}\n",
                        user_json, attributes_json(r->pool, config, tokendata.payload),
                        static_cast<long>(times.not_on_or_after - now),
                        static_cast<long>(times.renew_until - now),
                        login_url != nullptr ? json_string(r->pool, login_url) : "null");
}

bool agent_stood_aside(const request_rec *r) {
    const char *decision = apr_table_get(r->notes, VLAA_DECISION_NOTE);
    return decision != nullptr && std::strcmp(decision, decision_name(VlDecision::kDisabled)) == 0;
}

}  // namespace

extern "C" int modvlaa_session_info_handler(request_rec *r) noexcept {
    if (!is_handler_for(r, VLAA_SESSION_INFO_HANDLER) || agent_stood_aside(r)) return DECLINED;
    const modvlaa_config *config = modvlaa_server_config(r->server);
    // Without a token library instance the agent is not configured here.
    if (config == nullptr || config->zph_api_instance == nullptr) return HTTP_NOT_FOUND;
    const int status = accept_only_reading(r);
    if (status != OK) return status;
    zephyl_tokendata tokendata;
    SessionTimes times{};
    // One clock reading: the seconds left are counted from the moment the
    // session was found valid.
    const time_t now = time(nullptr);
    if (!read_session(r, config, now, &tokendata, &times)) {
        inform_prio(config, "Session information requested without a valid session");
        return answer_login_required(r, config, HTTP_UNAUTHORIZED, return_url(r, config));
    }
    const char *body = session_json(r, config, now, tokendata, times);
    zephyl_free_tokendata(&tokendata);
    return send_no_store_body(r, HTTP_OK, JSON_CONTENT_TYPE, body);
}
