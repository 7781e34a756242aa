// SPDX-License-Identifier: Apache-2.0
// discovery.cpp - the session token of a request: query string first, then a
// posted url-encoded form, then the Cookie headers.
#include "discovery.h"

#include <apr_buckets.h>
#include <apr_strings.h>
#include <http_protocol.h>
#include <strings.h>
#include <util_filter.h>

#include <climits>
#include <cstring>

#include "../text.h"
#include "posted_body.h"
#include "request_text.h"

namespace {

// What one place of the search ends with.
enum class Outcome {
    kNotHere,  // go on with the next place
    kFound,    // token found
    kStop,     // unusable value: no token, later places are not consulted
};

struct Search {
    request_rec *r;
    const modvlaa_config *config;
    const char *name;  // cookie_name
    std::size_t name_len;
    char *token;
};

const char *skip_blanks(const char *p, const char *end) {
    while (p < end && is_white_space(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
}

const char *trim_blanks_back(const char *begin, const char *end) {
    while (end > begin && is_white_space(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
    return end;
}

// First parameter of the query string named `name` as a whole: it starts
// the text or follows '&', and '=' follows it ("XVLSESSION=" is another
// parameter).
const char *find_assignment(const char *text, const char *name, std::size_t name_len) {
    for (const char *p = std::strstr(text, name); p != nullptr; p = std::strstr(p + 1, name)) {
        if (p[name_len] == '=' && (p == text || p[-1] == '&')) {
            return p;
        }
    }
    return nullptr;
}

// Checks the candidate and copies it into the request pool.
Outcome accept_candidate(Search &search, const char *begin, const char *end) {
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length > INT_MAX || is_zephyl(begin, static_cast<int>(length)) != 1) {
        // What a client sends is no fault of the server's.
        inform_prio(search.config, "Token does not match the Zephyl type - not applicable");
        return Outcome::kStop;
    }
    inform(search.config, "Token has the Zephyl type - applicable");
    search.token = apr_pstrmemdup(search.r->pool, begin, length);
    if (search.token == nullptr) {
        error(search.config, "Cannot duplicate \"%s\" token - out of APR request pool",
              search.name);
        return Outcome::kStop;
    }
    return Outcome::kFound;
}

// ---- query string --------------------------------------------------------------

Outcome search_query_string(Search &search) {
    const char *args = search.r->args;
    if (args == nullptr) {
        inform(search.config, "There are no query parameters in the request");
        return Outcome::kNotHere;
    }
    inform_prio(search.config, "Searching \"%s\" token in query parameters...", search.name);
    const char *at = find_assignment(args, search.name, search.name_len);
    if (at == nullptr) {
        return Outcome::kNotHere;
    }
    const char *value = at + search.name_len + 1;
    const char *value_end = query_value_end(&value);
    if (value_end == value) {
        inform_data(search.config, "Token \"%s\" is empty - rejecting...", search.name);
        return Outcome::kStop;
    }
    const Outcome outcome = accept_candidate(search, value, value_end);
    if (outcome == Outcome::kFound) {
        inform_data(search.config, "Token \"%s\" has been found in query parameters", search.name);
    }
    return outcome;
}

// ---- posted form body ------------------------------------------------------------

bool is_url_encoded_post(const Search &search) {
    if (search.r->method_number != M_POST) {
        inform(search.config, "The request does not post any data");
        return false;
    }
    if (!has_form_content_type(search.r)) {
        inform(search.config,
               "The content-type of posted message does not indicate a login data - shall not "
               "examine the request body for session token");
        inform(search.config, "The request does not post any data");
        return false;
    }
    inform(search.config, "The content-type of posted message indicates a login data");
    return true;
}

void log_oversized_body(const Search &search, apr_off_t length) {
    inform(search.config,
           "Ignoring the posted request body, since its length (%li bytes) exceeds the limit of "
           "%li bytes for the posted session tokens",
           static_cast<long>(length), VLAA_MAX_POSTED_TOKEN_BODY);
}

Outcome token_from_collected_body(Search &search, const PostedBody &reading) {
    if (reading.text == nullptr) {
        inform(
            search.config,
            "The posted request body, though has content type of a filled-out login form, is null");
        return Outcome::kNotHere;
    }
    if (reading.too_long) {
        log_oversized_body(search, reading.length_seen);
        return Outcome::kNotHere;
    }
    if (!reading.name_confirmed) {
        return Outcome::kNotHere;
    }
    if (reading.text_len == 0) {
        inform(search.config,
               "The posted request body, though has content type of a filled-out login form, is "
               "empty");
        return Outcome::kNotHere;
    }
    inform(search.config, "The posted request body contains the \"%s\" token", search.name);
    // The form must carry the token as its only field: no split at '&', no decoding.
    const char *end = reading.text + reading.text_len;
    const char *value = skip_blanks(reading.text + reading.field_len + 1, end);
    if (value == end) {
        inform(search.config, "Token value is omitted in the posted request body");
        return Outcome::kNotHere;
    }
    const Outcome outcome = accept_candidate(search, value, trim_blanks_back(value, end));
    if (outcome == Outcome::kFound) {
        // The token's text itself is never logged.
        inform_data(search.config,
                    "Token \"%s\" has been found in the posted message body:", search.name);
    }
    return outcome;
}

Outcome search_posted_form(Search &search) {
    if (!is_url_encoded_post(search)) {
        return Outcome::kNotHere;
    }
    inform_prio(search.config, "Searching token \"%s\" in the posted request body...", search.name);
    const apr_off_t remaining = posted_body_remaining(search.r);
    if (remaining > VLAA_MAX_POSTED_TOKEN_BODY) {
        log_oversized_body(search, remaining);
        return Outcome::kNotHere;
    }
    const modvlaa_config *config = search.config;
    if (config->urlsafe_cookie_name == nullptr || config->urlsafe_cookie_name_len <= 0) {
        return Outcome::kNotHere;
    }
    const PostedBody reading = read_posted_body(
        search.r, config, config->urlsafe_cookie_name,
        static_cast<std::size_t>(config->urlsafe_cookie_name_len), VLAA_MAX_POSTED_TOKEN_BODY);
    return token_from_collected_body(search, reading);
}

// ---- Cookie headers ----------------------------------------------------------------

const char *find_in_range(const char *begin, const char *end, const char *name,
                          std::size_t name_len) {
    // memmem skips ahead by whole words: a comparison at every byte of a
    // long Cookie header cost more than the rest of the search.
    return static_cast<const char *>(
        memmem(begin, static_cast<std::size_t>(end - begin), name, name_len));
}

const char *find_char_in_range(const char *begin, const char *end, char c) {
    const void *found = std::memchr(begin, c, static_cast<std::size_t>(end - begin));
    return found != nullptr ? static_cast<const char *>(found) : end;
}

// A cookie name starts the header value or follows ';' or ',' and optional
// white space: "XVLSESSION=" is another cookie than "VLSESSION=".
bool starts_cookie_pair(const char *begin, const char *at) {
    while (at > begin && is_white_space(static_cast<unsigned char>(at[-1]))) --at;
    return at == begin || at[-1] == ';' || at[-1] == ',';
}

// The cookies of the agent's name, in the order the client sent them: a
// stale one (planted on a parent domain, say) may stand before the good
// one. Only the first few are examined, so that a request of many cookies
// costs no more than a few.
struct CookieTokens {
    Search &search;
    SessionCookies &found;

    int examined() const { return found.tokens->nelts + found.unusable; }
};

// One Cookie header's value, [begin, end).
void collect_cookie_value(CookieTokens &cookies, const char *begin, const char *end) {
    Search &search = cookies.search;
    SessionCookies &found = cookies.found;
    for (const char *at = find_in_range(begin, end, search.name, search.name_len); at != nullptr;
         at = find_in_range(at + search.name_len, end, search.name, search.name_len)) {
        if (at + search.name_len >= end || at[search.name_len] != '=' ||
            !starts_cookie_pair(begin, at)) {
            continue;
        }
        const char *value = skip_blanks(at + search.name_len + 1, end);
        if (value == end || *value == ';') {
            inform(search.config, "Token value is omitted in the cookie \"%s\"", search.name);
            continue;
        }
        if (cookies.examined() >= VLAA_MAX_SESSION_COOKIES) {
            ++found.left_out;
            continue;
        }
        const char *value_end = trim_blanks_back(value, find_char_in_range(value, end, ';'));
        if (accept_candidate(search, value, value_end) != Outcome::kFound) {
            ++found.unusable;
            continue;
        }
        *static_cast<char **>(apr_array_push(found.tokens)) = search.token;
    }
}

// The host joins repeated request headers into one entry, separated by ", "
// (a separator that cookie values cannot contain), so every part is searched
// as the header the client sent.
void collect_merged_cookie_headers(CookieTokens &cookies, const char *value) {
    const char *end = value + std::strlen(value);
    for (const char *part = value; part <= end;) {
        const char *separator = std::strstr(part, ", ");
        const char *part_end = separator != nullptr ? separator : end;
        collect_cookie_value(cookies, part, part_end);
        if (separator == nullptr) return;
        part = separator + 2;
    }
}

// Header names are case-insensitive: balancers and HTTP/2 send "cookie".
void collect_cookie_tokens(CookieTokens &cookies) {
    const apr_array_header_t *entries = apr_table_elts(cookies.search.r->headers_in);
    const auto *entry = reinterpret_cast<const apr_table_entry_t *>(entries->elts);
    for (int i = 0; i < entries->nelts; ++i) {
        if (entry[i].key != nullptr && entry[i].val != nullptr &&
            strcasecmp(entry[i].key, "Cookie") == 0) {
            collect_merged_cookie_headers(cookies, entry[i].val);
        }
    }
}

void search_cookies(Search &search, SessionCookies *found) {
    if (apr_table_get(search.r->headers_in, "Cookie") == nullptr) {
        inform(search.config, "There are no cookies in the request headers");
        return;
    }
    inform_prio(search.config, "Searching token \"%s\" in the request cookies...", search.name);
    CookieTokens cookies{search, *found};
    collect_cookie_tokens(cookies);
    if (found->tokens->nelts > 0) {
        inform_data(search.config, "Token \"%s\" has been found in the cookie", search.name);
    }
}

Search new_search(request_rec *r, const modvlaa_config *config) {
    // The name's length is kept with it since the directive was read.
    return Search{r, config, config->cookie_name, static_cast<std::size_t>(config->cookie_name_len),
                  nullptr};
}

bool has_cookie_name(const modvlaa_config *config) {
    return config->cookie_name != nullptr && config->cookie_name_len > 0;
}

// Where the search goes on from: the query string, then a posted form.
struct HandOverPlace {
    Outcome (*search)(Search &);
    int code;
};

constexpr HandOverPlace kHandOverPlaces[] = {
    {search_query_string, TOKEN_LOCATION_QUERY},
    {search_posted_form, TOKEN_LOCATION_FORM},
};

}  // namespace

void find_handover_token(request_rec *r, const modvlaa_config *config,
                         HandoverToken *found) noexcept {
    *found = HandoverToken{nullptr, TOKEN_LOCATION_NONE};
    if (r == nullptr || config == nullptr || !has_cookie_name(config)) return;
    Search search = new_search(r, config);
    inform_prio(config,
                "Searching for a Velmora token \"%s\" in the request (in the order Query string -> "
                "POST form data -> Cookie headers)...",
                search.name);
    for (const HandOverPlace &place : kHandOverPlaces) {
        const Outcome outcome = place.search(search);
        if (outcome == Outcome::kNotHere) continue;
        found->location = place.code;
        found->text = outcome == Outcome::kFound ? search.token : nullptr;
        return;
    }
}

void find_cookie_tokens(request_rec *r, const modvlaa_config *config,
                        SessionCookies *found) noexcept {
    *found = SessionCookies{nullptr, 0, 0};
    if (r == nullptr || config == nullptr) return;
    found->tokens = apr_array_make(r->pool, 2, sizeof(char *));
    if (!has_cookie_name(config)) return;
    Search search = new_search(r, config);
    search_cookies(search, found);
    if (found->tokens->nelts == 0) {
        inform(config, "Token \"%s\" has not been found in the request", search.name);
    }
}

char *find_token_in_request(request_rec *r, const modvlaa_config *config, int *location) noexcept {
    if (location != nullptr) *location = TOKEN_LOCATION_NONE;
    HandoverToken handover;
    find_handover_token(r, config, &handover);
    if (handover.location != TOKEN_LOCATION_NONE) {
        // An unusable value ends the search: no token.
        if (handover.text != nullptr && location != nullptr) *location = handover.location;
        return const_cast<char *>(handover.text);
    }
    SessionCookies cookies;
    find_cookie_tokens(r, config, &cookies);
    if (cookies.tokens == nullptr || cookies.tokens->nelts == 0) return nullptr;
    if (location != nullptr) *location = TOKEN_LOCATION_COOKIE;
    return APR_ARRAY_IDX(cookies.tokens, 0, char *);
}
