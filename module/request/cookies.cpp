// SPDX-License-Identifier: Apache-2.0
// cookies.cpp - the session cookie (set and erased) and its caching
// directive.
#include "cookies.h"

#include <apr_strings.h>
#include <strings.h>

#include <cstring>

#include "../text.h"
#include "request_urls.h"

namespace {

// Set-Cookie and Cache-Control go out with every response, redirects and
// error pages included, so they live in err_headers_out; Location is read
// from headers_out when the host builds a redirect.
void add_set_cookie(request_rec *r, const char *value) {
    apr_table_addn(r->err_headers_out, "Set-Cookie", value);
}

const char *const kSameSiteAttributes[] = {"", ";SameSite=Strict", ";SameSite=Lax",
                                           ";SameSite=None"};

bool cookie_is_secure(request_rec *r, const modvlaa_config *config) {
    switch (config->cookie_is_secure) {
        case kVlaaCookieSecureYes:
            return true;
        case kVlaaCookieSecureAuto:
            return browser_uses_https(config, r);
        default:
            return false;
    }
}

// ";secure" on the session cookie; the erased form carries it only where a
// browser would refuse the erasing cookie without it (SameSite=None).
const char *secure_attribute(request_rec *r, const modvlaa_config *config, bool erasing) {
    if (!cookie_is_secure(r, config)) return "";
    return !erasing || config->cookie_same_site == kVlaaSameSiteNone ? ";secure" : "";
}

const char *same_site_attribute(const modvlaa_config *config) {
    const int32_t value = config->cookie_same_site;
    return value >= kVlaaSameSiteOff && value <= kVlaaSameSiteNone ? kSameSiteAttributes[value]
                                                                   : "";
}

// The session cookie holding `token`, or its erased form when `token` is
// null: an empty value that expired long ago. HttpOnly and SameSite go on
// both, after the other attributes; with "no" and "off" the cookie is the
// one agents without them write.
const char *session_cookie_value(request_rec *r, const modvlaa_config *config, const char *token) {
    const bool path = is_set(config->cookie_path);
    const bool domain = is_set(config->cookie_domain);
    const bool erasing = token == nullptr;
    return apr_pstrcat(
        r->pool, config->cookie_name != nullptr ? config->cookie_name : "", "=",
        erasing ? "" : token, path ? ";path=" : "", path ? config->cookie_path : "",
        domain ? ";domain=" : "", domain ? config->cookie_domain : "",
        erasing ? "; expires=" OLD_EXPIRATION_DATE : "", secure_attribute(r, config, erasing),
        config->cookie_is_httponly == 1 ? ";HttpOnly" : "", same_site_attribute(config), nullptr);
}

// Adds the configured Cache-Control directive unless disabled or configured
// empty.
void disable_caching_cookies(request_rec *r, const modvlaa_config *config) {
    if (r == nullptr || config == nullptr) {
        return;
    }
    if (config->enable_user_browser_cache_control == 0) {
        inform(config, "Configuring of the caching mechanisms is disabled");
        return;
    }
    inform(config, "Configuring of the caching mechanisms for the user browser is enabled");
    const char *value = DEFAULT_CACHE_CONTROL_HEADER_VALUE;
    if (config->cache_control_header_value != nullptr) {
        if (*config->cache_control_header_value == '\0') {
            inform(config,
                   "A custom 'Cache-Control' value is configured empty, therefore that output "
                   "header will be not added by the Apache Agent");
            return;
        }
        inform(config, "A custom 'Cache-Control' value is configured");
        value = config->cache_control_header_value;
    }
    inform(config, " Exposing the outbound HTTP request header 'Cache-Control: %s'", value);
    add_cache_control_directive(r, value);
}

// Adds the cookie with its caching directive; false when there is no value.
bool send_session_cookie(request_rec *r, const modvlaa_config *config, const char *value) {
    if (value == nullptr) {
        return false;
    }
    add_set_cookie(r, value);
    disable_caching_cookies(r, config);
    return true;
}

}  // namespace

void add_cache_control_directive(request_rec *r, const char *directive) noexcept {
    const char *present = apr_table_get(r->err_headers_out, "Cache-Control");
    if (present == nullptr) {
        // A constant or configuration text: it outlives the request without a copy.
        apr_table_setn(r->err_headers_out, "Cache-Control", directive);
    } else if (!lists_directive(present, directive)) {
        apr_table_setn(r->err_headers_out, "Cache-Control",
                       apr_pstrcat(r->pool, present, ", ", directive, nullptr));
    }
}

void keep_out_of_shared_caches(request_rec *r, const modvlaa_config *config) noexcept {
    inform(config, "Marking the response to a protected request 'Cache-Control: private'...");
    add_cache_control_directive(r, "private");
    // "private" leaves the choice to the cache, and CacheStorePrivate or
    // CacheIgnoreCacheControl make mod_cache store the page anyway; its
    // save filter always honours no_cache. A page that includes this one
    // (a sub-request) holds its content too.
    for (request_rec *request = r; request != nullptr; request = request->main) {
        request->no_cache = 1;
    }
}

namespace {

// Left by erase_cookie(): whatever answers the request, its session ended.
constexpr char kSessionEndedNote[] = "vl-session-ended";

}  // namespace

bool session_cookie_erased(const request_rec *r) noexcept {
    return apr_table_get(r->notes, kSessionEndedNote) != nullptr;
}

int erase_cookie(request_rec *r, const modvlaa_config *config) noexcept {
    if (r == nullptr || config == nullptr) {
        return -1;
    }
    inform_prio(config, "Erasing \"%s\" cookie...", config->cookie_name);
    if (!send_session_cookie(r, config, session_cookie_value(r, config, nullptr))) {
        inform(config, "Cannot erase the cookie - out of APR request pool");
        return -1;
    }
    apr_table_setn(r->notes, kSessionEndedNote, "1");
    return 0;
}

int update_cookie(request_rec *r, const modvlaa_config *config, const char *token) noexcept {
    if (r == nullptr || config == nullptr) {
        return -1;
    }
    inform_prio(config, "Setting \"%s\" cookie...", config->cookie_name);
    if (token == nullptr) {
        inform(config, "Cannot set the session cookie - token is null");
        return -1;
    }
    // No expiry: the cookie lasts as long as the browser session.
    if (!send_session_cookie(r, config, session_cookie_value(r, config, token))) {
        inform(config, "Cannot set the session cookie - out of APR request pool");
        return -1;
    }
    return 0;
}
