// SPDX-License-Identifier: Apache-2.0
// request_text.cpp - readings of request text that need no request: the
// "resume" parameter of a logout URL and the log-safe forms of request data.
#include "request_text.h"

#include <apr_strings.h>

#include <cstring>

namespace {

constexpr char kCredentialsLeftOut[] = " (credentials left out)";

// The occurrence counts at the very start of the query string, or after a
// '?' or '&' with only white space between.
bool stands_at_parameter_start(const char *args, const char *occurrence) {
    if (occurrence == args) return true;
    const char *before = occurrence;
    while (before > args && is_white_space(before[-1])) --before;
    if (before == args) return false;
    return before[-1] == '?' || before[-1] == '&';
}

// The value after the '=', copied; null for an empty value.
char *copy_parameter_value(apr_pool_t *pool, const modvlaa_config *config, const char *value) {
    const char *end = query_value_end(&value);
    if (end == value) {
        inform_data(config, "Value of query parameter \"%s\" is empty - rejecting...",
                    QUERYPARAM_RESUME);
        return nullptr;
    }
    char *copy = apr_pstrmemdup(pool, value, static_cast<apr_size_t>(end - value));
    if (copy == nullptr) {
        error(config, "Cannot duplicate value of query parameter \"%s\" - out of APR request pool",
              QUERYPARAM_RESUME);
    }
    return copy;
}

bool ends_token_value(char byte) {
    return byte == '\0' || byte == '&' || byte == ';' || byte == ',' || is_white_space(byte);
}

bool is_assignment(const char *p, const char *name, size_t name_length) {
    return std::strncmp(p, name, name_length) == 0 && p[name_length] == '=';
}

}  // namespace

char *find_resume_parameter(apr_pool_t *pool, const modvlaa_config *config,
                            const char *args) noexcept {
    if (args == nullptr || *args == '\0') {
        inform(config, "There are no query parameters in the request");
        inform_prio(config, "Query parameter \"%s\" has not been found", QUERYPARAM_RESUME);
        return nullptr;
    }
    const size_t name_length = sizeof QUERYPARAM_RESUME - 1;
    for (const char *p = std::strstr(args, QUERYPARAM_RESUME); p != nullptr;
         p = std::strstr(p + name_length, QUERYPARAM_RESUME)) {
        if (p[name_length] == '=' && stands_at_parameter_start(args, p)) {
            return copy_parameter_value(pool, config, p + name_length + 1);
        }
    }
    inform_prio(config, "Query parameter \"%s\" has not been found", QUERYPARAM_RESUME);
    return nullptr;
}

const char *redact_token_values(apr_pool_t *pool, const char *text, const char *name) noexcept {
    return mask_token_values(pool, text, name, "");
}

const char *mask_token_values(apr_pool_t *pool, const char *text, const char *name,
                              const char *mask) noexcept {
    if (text == nullptr || name == nullptr || *name == '\0' || std::strstr(text, name) == nullptr)
        return text;
    const size_t name_length = std::strlen(name);
    const size_t text_length = std::strlen(text);
    const size_t mask_length = std::strlen(mask);
    // Each masked value follows a name and its '=' in the text.
    const size_t most_values = text_length / (name_length + 1);
    char *out = static_cast<char *>(apr_palloc(pool, text_length + most_values * mask_length + 1));
    if (out == nullptr) return nullptr;
    char *o = out;
    for (const char *p = text; *p != '\0';) {
        if (is_assignment(p, name, name_length)) {
            std::memcpy(o, p, name_length + 1);
            o += name_length + 1;
            p += name_length + 1;
            std::memcpy(o, mask, mask_length);
            o += mask_length;
            // Discovery skips blanks after the '=', so the value may follow them.
            while (is_white_space(*p)) ++p;
            // A name= inside the value is redacted in its own right: discovery
            // passes over an occurrence of a name whose start repeats at its
            // end ("SESS" in "SESSESS=") and may take the token of a later one.
            while (!ends_token_value(*p) && !is_assignment(p, name, name_length)) ++p;
            continue;
        }
        *o++ = *p++;
    }
    *o = '\0';
    return out;
}

const char *redact_credentials(apr_pool_t *pool, const char *value) noexcept {
    if (value == nullptr) return nullptr;
    const char *end = value;
    while (*end != '\0' && !is_white_space(*end)) ++end;
    if (*end == '\0') return apr_pstrcat(pool, kCredentialsLeftOut + 1, nullptr);
    return apr_pstrcat(pool, apr_pstrmemdup(pool, value, static_cast<apr_size_t>(end - value)),
                       kCredentialsLeftOut, nullptr);
}

const char *header_value_to_show(apr_pool_t *pool, const char *name, const char *value,
                                 const char *cookie_name, const char *mask) noexcept {
    if (strcasecmp(name, "Authorization") == 0 || strcasecmp(name, "Proxy-Authorization") == 0)
        return redact_credentials(pool, value);
    return mask_token_values(pool, value, cookie_name, mask);
}
