// SPDX-License-Identifier: Apache-2.0
// urls.cpp - request-free URL pieces: base URL text, token-parameter removal,
// the login URL with its percent-escaped TargetResource value, path joining.
#include "urls.h"

#include <apr_strings.h>
#include <strings.h>

#include <cstring>

namespace {

constexpr char kRadix16[] = CHARSET_RADIX16;
constexpr char kTargetResourceWithEq[] = QUERYPARAM_TARGET_RESOURCE_WITH_EQ;
constexpr char kUrlSafePunctuation[] = "*-.@_";

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Writes the escaped form of text at out; returns the end (not terminated).
char *write_escaped(char *out, const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (stays_url_unescaped(*p)) {
            *out++ = static_cast<char>(*p);
        } else {
            *out++ = '%';
            *out++ = kRadix16[*p >> 4];
            *out++ = kRadix16[*p & 0x0F];
        }
    }
    return out;
}

// Drops the parameter starting at `at` (its '=' is at at + name_len).
// Returns true when the scan should go on from `at`, false when the URL was cut.
bool drop_parameter(char *url, char *at, std::size_t name_len) {
    char *amp = std::strchr(at + name_len + 1, '&');
    if (amp != nullptr) {
        // Everything up to and including the '&' goes; the tail moves up.
        std::memmove(at, amp + 1, std::strlen(amp + 1) + 1);
        return true;
    }
    *at = '\0';
    if (at > url && (at[-1] == '?' || at[-1] == '&')) {
        at[-1] = '\0';
    }
    return false;
}

}  // namespace

bool stays_url_unescaped(unsigned char c) noexcept {
    return is_ascii_alnum(c) || (c != '\0' && std::strchr(kUrlSafePunctuation, c) != nullptr);
}

char *url_escape(apr_pool_t *pool, const char *text) noexcept {
    std::size_t size = 1;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        size += stays_url_unescaped(*p) ? 1 : 3;
    }
    char *escaped = static_cast<char *>(apr_palloc(pool, size));
    if (escaped != nullptr) *write_escaped(escaped, text) = '\0';
    return escaped;
}

int is_default_port_for_scheme(const char *scheme, int port) noexcept {
    if (scheme == nullptr) {
        return 0;
    }
    if (port == 80 && strcasecmp(scheme, "http") == 0) {
        return 1;
    }
    if (port == 443 && strcasecmp(scheme, "https") == 0) {
        return 1;
    }
    return 0;
}

char *format_base_url(apr_pool_t *pool, const char *scheme, const char *host, int port) noexcept {
    if (pool == nullptr || scheme == nullptr || host == nullptr) {
        return nullptr;
    }
    if (is_default_port_for_scheme(scheme, port)) {
        return apr_psprintf(pool, "%s://%s/", scheme, host);
    }
    return apr_psprintf(pool, "%s://%s:%u/", scheme, host, static_cast<unsigned>(port));
}

int remove_token_parameter_in_place(char *url, const char *name) noexcept {
    if (url == nullptr || name == nullptr || *name == '\0') {
        return 0;
    }
    const char *query = std::strchr(url, '?');
    if (query == nullptr) {
        return 0;
    }
    const std::size_t name_len = std::strlen(name);
    int removed = 0;
    char *from = url + (query - url) + 1;
    while (char *at = std::strstr(from, name)) {
        if (at[name_len] != '=' || (at[-1] != '?' && at[-1] != '&')) {
            // On by one byte, not past the name: the next occurrence may
            // overlap this one, in a name that holds a '?' ("a?a" in
            // "/pa?a?a="), and no token may stay behind.
            from = at + 1;
            continue;
        }
        ++removed;
        if (!drop_parameter(url, at, name_len)) {
            break;
        }
        from = at;
    }
    return removed;
}

char *append_target_resource(apr_pool_t *pool, const char *login_url, const char *target) noexcept {
    if (pool == nullptr || login_url == nullptr || target == nullptr) {
        return nullptr;
    }
    const std::size_t login_len = std::strlen(login_url);
    const std::size_t param_len = sizeof(kTargetResourceWithEq) - 1;
    // Worst case: every byte of the target escaped to three.
    const std::size_t size = login_len + 1 + param_len + std::strlen(target) * 3 + 1;
    char *buffer = static_cast<char *>(apr_palloc(pool, size));
    if (buffer == nullptr) {
        return nullptr;
    }
    char *out = buffer;
    std::memcpy(out, login_url, login_len);
    out += login_len;
    *out++ = std::strchr(login_url, '?') != nullptr ? '&' : '?';
    std::memcpy(out, kTargetResourceWithEq, param_len);
    out += param_len;
    *write_escaped(out, target) = '\0';
    return buffer;
}

char *join_url_path(apr_pool_t *pool, const char *base, const char *path) noexcept {
    if (pool == nullptr || base == nullptr || path == nullptr) {
        return nullptr;
    }
    const std::size_t base_len = std::strlen(base);
    const bool has_slash = base_len > 0 && base[base_len - 1] == '/';
    if (*path == '/') {
        ++path;
    }
    return apr_pstrcat(pool, base, has_slash ? "" : "/", path, nullptr);
}
