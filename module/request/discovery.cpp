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

#include "admission.h"
#include "request_common.h"

namespace {

constexpr apr_off_t kReadSize = 4000;

// What one place of the search ends with.
enum class Outcome {
    NotHere,  // go on with the next place
    Found,    // token found
    Stop,     // unusable value: no token, later places are not consulted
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
        return Outcome::Stop;
    }
    inform(search.config, "Token has the Zephyl type - applicable");
    search.token = apr_pstrmemdup(search.r->pool, begin, length);
    if (search.token == nullptr) {
        error(search.config, "Cannot duplicate \"%s\" token - out of APR request pool",
              search.name);
        return Outcome::Stop;
    }
    return Outcome::Found;
}

// ---- query string --------------------------------------------------------------

Outcome search_query_string(Search &search) {
    const char *args = search.r->args;
    if (args == nullptr) {
        inform(search.config, "There are no query parameters in the request");
        return Outcome::NotHere;
    }
    inform_prio(search.config, "Searching \"%s\" token in query parameters...", search.name);
    const char *at = find_assignment(args, search.name, search.name_len);
    if (at == nullptr) {
        return Outcome::NotHere;
    }
    const char *value = at + search.name_len + 1;
    const char *value_end = query_value_end(&value);
    if (value_end == value) {
        inform_data(search.config, "Token \"%s\" is empty - rejecting...", search.name);
        return Outcome::Stop;
    }
    const Outcome outcome = accept_candidate(search, value, value_end);
    if (outcome == Outcome::Found) {
        inform_data(search.config, "Token \"%s\" has been found in query parameters", search.name);
    }
    return outcome;
}

// ---- posted form body ------------------------------------------------------------

struct BodyReading {
    request_rec *r;
    const modvlaa_config *config;
    const char *field;  // urlsafe_cookie_name
    std::size_t field_len;
    apr_off_t limit;
    apr_bucket_brigade *saved = nullptr;
    char *text = nullptr;  // NUL-terminated, null until the first data bucket
    std::size_t text_len = 0;
    std::size_t text_capacity = 0;
    bool name_to_examine = true;
    bool name_confirmed = false;
    bool eos = false;
    bool failed = false;
    bool stopped = false;       // the body does not begin with the field name
    bool too_long = false;      // more than the limit arrived (no length announced)
    apr_off_t length_seen = 0;  // bytes that had arrived when it was too long
    bool cleanup_registered = false;
};

// Bytes of body still to come.  The host fills r->remaining only for modules
// that call ap_setup_client_block(), so the announced length stands in.
apr_off_t body_bytes_remaining(const request_rec *r) {
    if (r->remaining > 0) {
        return r->remaining;
    }
    const char *length = apr_table_get(r->headers_in, "Content-Length");
    apr_off_t value = 0;
    if (length != nullptr && apr_strtoff(&value, length, nullptr, 10) == APR_SUCCESS && value > 0) {
        return value;
    }
    return 0;
}

bool collect_bytes(BodyReading &reading, const char *data, apr_size_t length) {
    if (reading.text == nullptr) {
        reading.text = apr_pstrmemdup(reading.r->pool, data, length);
        if (reading.text == nullptr) {
            error(reading.config,
                  "Cannot duplicate the request body's data, read from the bucket - out of APR "
                  "request pool");
            return false;
        }
        reading.text_len = length;
        reading.text_capacity = length + 1;
        return true;
    }
    if (reading.text_len + length + 1 > reading.text_capacity) {
        // Pool memory is not freed piece by piece: grow by doubling.
        std::size_t capacity = reading.text_capacity * 2;
        while (capacity < reading.text_len + length + 1) {
            capacity *= 2;
        }
        auto *grown = static_cast<char *>(apr_palloc(reading.r->pool, capacity));
        if (grown == nullptr) {
            error(reading.config,
                  "Cannot collect the data read from the bucket - out of APR request pool");
            return false;
        }
        std::memcpy(grown, reading.text, reading.text_len);
        reading.text = grown;
        reading.text_capacity = capacity;
    }
    std::memcpy(reading.text + reading.text_len, data, length);
    reading.text_len += length;
    reading.text[reading.text_len] = '\0';
    return true;
}

// What the body's first bytes say: "NAME=" confirms a posted token, any
// other start refutes it, and a start shorter than that (a client may send
// "VLSES" in one packet and the rest later) waits for the next read.
enum class FieldName { Undecided, Confirmed, Refuted };

FieldName judge_field_name(const BodyReading &reading) {
    const std::size_t have = reading.text != nullptr ? reading.text_len : 0;
    if (have == 0) {
        return FieldName::Undecided;
    }
    const std::size_t compared = have < reading.field_len ? have : reading.field_len;
    if (std::memcmp(reading.text, reading.field, compared) != 0) {
        return FieldName::Refuted;
    }
    if (have <= reading.field_len) {
        return FieldName::Undecided;
    }
    return reading.text[reading.field_len] == '=' ? FieldName::Confirmed : FieldName::Refuted;
}

void examine_field_name(BodyReading &reading) {
    if (!reading.name_to_examine) {
        return;
    }
    const FieldName judged = judge_field_name(reading);
    if (judged == FieldName::Undecided) {
        return;
    }
    if (judged == FieldName::Refuted) {
        inform_prio(reading.config,
                    "   Reading stopped - the request body does not contain a session token \"%s\"",
                    reading.config->cookie_name);
        reading.stopped = true;
        return;
    }
    inform_prio(reading.config,
                "   The request body contains a session token, identified by name \"%s\"",
                reading.config->cookie_name);
    reading.name_confirmed = true;
    reading.name_to_examine = false;
}

// One data bucket: its bytes join the collected text.  False ends the pass.
bool examine_data_bucket(BodyReading &reading, apr_bucket *e) {
    const char *data = nullptr;
    apr_size_t length = 0;
    apr_status_t rv = apr_bucket_read(e, &data, &length, APR_BLOCK_READ);
    if (rv != APR_SUCCESS) {
        char reason[128];
        error(reading.config, "Cannot read the request body's data from the bucket - %s",
              apr_strerror(rv, reason, sizeof reason));
        reading.failed = true;
        return false;
    }
    modvlaa_log_bucket(reading.config, e, "   ");
    // Transient buckets (mod_ssl's, for one) point into a buffer that the
    // next read overwrites; the saved copy must outlive it.
    apr_bucket_setaside(e, reading.r->pool);
    if (length > 0) {
        if (reading.text_len + length > static_cast<apr_size_t>(reading.limit)) {
            reading.too_long = true;
            reading.length_seen = static_cast<apr_off_t>(reading.text_len + length);
            return false;
        }
        if (!collect_bytes(reading, data, length)) {
            reading.failed = true;
            return false;
        }
    }
    examine_field_name(reading);
    return !reading.stopped;
}

void examine_pass(BodyReading &reading, apr_bucket_brigade *pass) {
    inform(reading.config, "  Iterating through the current bucket brigade...");
    for (apr_bucket *e = APR_BRIGADE_FIRST(pass); e != APR_BRIGADE_SENTINEL(pass);
         e = APR_BUCKET_NEXT(e)) {
        if (APR_BUCKET_IS_EOS(e)) {
            inform(reading.config, "   An EOS bucket (end of stream) has been found");
            reading.eos = true;
            return;
        }
        if (APR_BUCKET_IS_FLUSH(e)) {
            inform(reading.config, "   A FLUSH bucket has been found");
            continue;
        }
        if (!examine_data_bucket(reading, e)) {
            return;
        }
    }
}

// One read from the input filter chain.  Each pass reads into a brigade of
// its own (the host's body filter counts the whole brigade it is handed) and
// every bucket it brought is kept, examined or not.  False ends the reading.
bool read_one_pass(BodyReading &reading, apr_bucket_brigade *pass) {
    inform(reading.config, " Retrieving the bucket brigade from the filter stack...");
    const apr_status_t rv = ap_get_brigade(reading.r->input_filters, pass, AP_MODE_READBYTES,
                                           APR_BLOCK_READ, kReadSize);
    if (rv != APR_SUCCESS) {
        char reason[128];
        error(reading.config,
              "Cannot read the request data, posted by the client - cannot get the current bucket "
              "brigade from the next filter on the filter stack - %s",
              apr_strerror(rv, reason, sizeof reason));
        APR_BRIGADE_CONCAT(reading.saved, pass);
        return false;
    }
    if (!reading.cleanup_registered) {
        apr_pool_cleanup_register(reading.r->pool, reading.r,
                                  modvlaa_cleanup_brigade_with_posted_data, apr_pool_cleanup_null);
        reading.cleanup_registered = true;
    }
    // A blocking read that brings nothing would otherwise be repeated forever.
    const bool brought_nothing = APR_BRIGADE_EMPTY(pass);
    examine_pass(reading, pass);
    APR_BRIGADE_CONCAT(reading.saved, pass);
    return !(brought_nothing || reading.eos || reading.failed || reading.stopped ||
             reading.too_long);
}

void finish_reading(BodyReading &reading) {
    if (!APR_BRIGADE_EMPTY(reading.saved)) {
        inform(reading.config,
               "Saving the bucket brigade with request data into the request notes table to enable "
               "passing the data to other modules via the input filter...");
        // The note's value is the brigade's address, read back by the replay filter.
        apr_table_setn(reading.r->notes, REQUEST_BODY_BRIGADE_NAME,
                       reinterpret_cast<const char *>(reading.saved));
        return;
    }
    inform(reading.config, "The bucket brigade is empty - destroying it...");
    const apr_status_t rv = apr_brigade_destroy(reading.saved);
    if (rv != APR_SUCCESS) {
        char reason[128];
        warning(reading.config, "Cannot destroy the bucket brigade - %s",
                apr_strerror(rv, reason, sizeof reason));
    }
    reading.saved = nullptr;
    if (reading.cleanup_registered) {
        apr_pool_cleanup_kill(reading.r->pool, reading.r, modvlaa_cleanup_brigade_with_posted_data);
    }
}

void read_posted_body(BodyReading &reading) {
    inform_prio(reading.config, "Reading the request data, posted by the client...");
    inform(reading.config, "Creating a bucket brigade for reading the data...");
    apr_bucket_alloc_t *alloc =
        reading.r->connection != nullptr ? reading.r->connection->bucket_alloc : nullptr;
    reading.saved = alloc != nullptr ? apr_brigade_create(reading.r->pool, alloc) : nullptr;
    apr_bucket_brigade *pass =
        reading.saved != nullptr ? apr_brigade_create(reading.r->pool, alloc) : nullptr;
    if (reading.saved == nullptr || pass == nullptr) {
        error(reading.config,
              "Cannot read the request data, posted by the client - cannot create an empty bucket "
              "brigade");
        return;
    }
    while (read_one_pass(reading, pass)) {
    }
    apr_brigade_destroy(pass);
    finish_reading(reading);
}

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

Outcome token_from_collected_body(Search &search, const BodyReading &reading) {
    if (reading.text == nullptr) {
        inform(
            search.config,
            "The posted request body, though has content type of a filled-out login form, is null");
        return Outcome::NotHere;
    }
    if (reading.too_long) {
        log_oversized_body(search, reading.length_seen);
        return Outcome::NotHere;
    }
    if (!reading.name_confirmed) {
        return Outcome::NotHere;
    }
    if (reading.text_len == 0) {
        inform(search.config,
               "The posted request body, though has content type of a filled-out login form, is "
               "empty");
        return Outcome::NotHere;
    }
    inform(search.config, "The posted request body contains the \"%s\" token", search.name);
    // The form must carry the token as its only field: no split at '&', no decoding.
    const char *end = reading.text + reading.text_len;
    const char *value = skip_blanks(reading.text + reading.field_len + 1, end);
    if (value == end) {
        inform(search.config, "Token value is omitted in the posted request body");
        return Outcome::NotHere;
    }
    const Outcome outcome = accept_candidate(search, value, trim_blanks_back(value, end));
    if (outcome == Outcome::Found) {
        // The token's text itself is never logged.
        inform_data(search.config,
                    "Token \"%s\" has been found in the posted message body:", search.name);
    }
    return outcome;
}

Outcome search_posted_form(Search &search) {
    if (!is_url_encoded_post(search)) {
        return Outcome::NotHere;
    }
    inform_prio(search.config, "Searching token \"%s\" in the posted request body...", search.name);
    const apr_off_t remaining = body_bytes_remaining(search.r);
    if (remaining > VLAA_MAX_POSTED_TOKEN_BODY) {
        log_oversized_body(search, remaining);
        return Outcome::NotHere;
    }
    const modvlaa_config *config = search.config;
    if (config->urlsafe_cookie_name == nullptr || config->urlsafe_cookie_name_len <= 0) {
        return Outcome::NotHere;
    }
    BodyReading reading{search.r, config, config->urlsafe_cookie_name,
                        static_cast<std::size_t>(config->urlsafe_cookie_name_len),
                        VLAA_MAX_POSTED_TOKEN_BODY};
    read_posted_body(reading);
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
    cookie_tokens &found;

    int examined() const { return found.tokens->nelts + found.unusable; }
};

// One Cookie header's value, [begin, end).
void collect_cookie_value(CookieTokens &cookies, const char *begin, const char *end) {
    Search &search = cookies.search;
    cookie_tokens &found = cookies.found;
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
        if (accept_candidate(search, value, value_end) != Outcome::Found) {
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

void search_cookies(Search &search, cookie_tokens *found) {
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
                         handover_token *found) noexcept {
    *found = handover_token{nullptr, TOKEN_LOCATION_NONE};
    if (r == nullptr || config == nullptr || !has_cookie_name(config)) return;
    Search search = new_search(r, config);
    inform_prio(config,
                "Searching for a Velmora token \"%s\" in the request (in the order Query string -> "
                "POST form data -> Cookie headers)...",
                search.name);
    for (const HandOverPlace &place : kHandOverPlaces) {
        const Outcome outcome = place.search(search);
        if (outcome == Outcome::NotHere) continue;
        found->location = place.code;
        found->text = outcome == Outcome::Found ? search.token : nullptr;
        return;
    }
}

void find_cookie_tokens(request_rec *r, const modvlaa_config *config,
                        cookie_tokens *found) noexcept {
    *found = cookie_tokens{nullptr, 0, 0};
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
    handover_token handover;
    find_handover_token(r, config, &handover);
    if (handover.location != TOKEN_LOCATION_NONE) {
        // An unusable value ends the search: no token.
        if (handover.text != nullptr && location != nullptr) *location = handover.location;
        return const_cast<char *>(handover.text);
    }
    cookie_tokens cookies;
    find_cookie_tokens(r, config, &cookies);
    if (cookies.tokens == nullptr || cookies.tokens->nelts == 0) return nullptr;
    if (location != nullptr) *location = TOKEN_LOCATION_COOKIE;
    return APR_ARRAY_IDX(cookies.tokens, 0, char *);
}
