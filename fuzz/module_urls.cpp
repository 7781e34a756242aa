// SPDX-License-Identifier: Apache-2.0
// The request-free URL pieces. Input: name, NUL, path, NUL, query (the
// query's \x01 bytes stand for name=token). The URL without the token must
// carry no byte of a token that the query-string search would take, the
// TargetResource escaping must decode back to its input, and the base URL
// and path joining must give exactly the documented text.
#include <apr_strings.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "module_support.h"
#include "url_pieces.h"
#include "urls.h"

namespace {

bool is_subsequence(const std::string &part, const std::string &whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

char *remove_both_ways(apr_pool_t *pool, const std::string &url, const std::string &name) {
    int removed = -1;
    char *copy = remove_token_parameter(pool, url.c_str(), name.c_str(), &removed);
    if (copy == nullptr) fuzz::fail("no copy of the URL");
    char *in_place = apr_pstrdup(pool, url.c_str());
    if (remove_token_parameter_in_place(in_place, name.c_str()) != removed ||
        strcmp(in_place, copy) != 0)
        fuzz::fail("the in-place removal differs from the copying one");
    std::string result = copy;
    if (!is_subsequence(result, url)) fuzz::fail("removal added bytes");
    if (removed == 0 && result != url) fuzz::fail("nothing removed, yet the URL changed");
    const size_t query = url.find('?');
    if (query != std::string::npos && removed == 0) {
        const std::string args = url.substr(query + 1);
        size_t at = 0, length = 0;
        if (fuzz::query_token_at(args, name, &at, &length))
            fuzz::fail("a parameter was left in place");
    }
    return copy;
}

// The query with kMarker bytes: one that starts a parameter (the query's
// start or right after '&') becomes name=token, any other name=v, which is
// not a parameter of that name and stays as it is.
std::string with_parameter_tokens(const std::string &text, const std::string &name,
                                  const char *token) {
    std::string out;
    for (char c : text) {
        if (c != fuzz::kMarker) {
            out += c;
            continue;
        }
        const bool starts_parameter = out.empty() || out.back() == '&';
        out += name + "=" + (starts_parameter ? token : "v");
    }
    return out;
}

// The query holds kTokenA at every marker. Swapped for kTokenB, at every
// marker or at the one the token search takes, the URL without the token
// must stay the same.
void check_token_removal(apr_pool_t *pool, const fuzz::Parts &in) {
    const std::string &name = in.part[0];
    if (!fuzz::usable_cookie_name(name)) return;
    const std::string head = "http://host.example/" + in.part[1] + "?";
    const std::string query_a = with_parameter_tokens(in.part[2], name, fuzz::kTokenA);
    const char *a = remove_both_ways(pool, head + query_a, name);
    // Every token parameter goes, whatever the name's overlaps with itself
    // or with the path (seed name-across-path-and-query).
    const std::string all_b = with_parameter_tokens(in.part[2], name, fuzz::kTokenB);
    if (strcmp(a, remove_both_ways(pool, head + all_b, name)) != 0)
        fuzz::fail("a token parameter survived the removal");
    size_t at = 0, length = 0;
    if (!fuzz::query_token_at(query_a, name, &at, &length) ||
        query_a.compare(at, length, fuzz::kTokenA) != 0)
        return;
    std::string query_b = query_a;
    query_b.replace(at, length, fuzz::kTokenB);
    const char *b = remove_both_ways(pool, head + query_b, name);
    if (strcmp(a, b) != 0) fuzz::fail("the token of the query string survived its removal");
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("*-.@_", c) != nullptr);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not written
}

// The escaped text decodes back to the original, and holds nothing but
// unreserved bytes and upper-case %XX triples of bytes that needed them.
void check_escaped(const char *escaped, const std::string &text) {
    std::string decoded;
    for (const char *p = escaped; *p != '\0'; ++p) {
        if (*p != '%') {
            if (!is_unreserved(static_cast<unsigned char>(*p))) fuzz::fail("unescaped byte");
            decoded += *p;
            continue;
        }
        int high = hex_value(p[1]);
        int low = high < 0 ? -1 : hex_value(p[2]);
        if (low < 0) fuzz::fail("broken escape");
        char byte = static_cast<char>(high * 16 + low);
        if (is_unreserved(static_cast<unsigned char>(byte))) fuzz::fail("needless escape");
        decoded += byte;
        p += 2;
    }
    if (decoded != text) fuzz::fail("escaped text does not decode back");
}

void check_target_resource(apr_pool_t *pool, const fuzz::Parts &in) {
    const std::string &login = in.part[1];
    const std::string &target = in.part[2];
    const char *escaped = escape_target_resource(pool, target.c_str());
    if (escaped == nullptr) fuzz::fail("no escaped text");
    check_escaped(escaped, target);
    const char *url = append_target_resource(pool, login.c_str(), target.c_str());
    const std::string separator = login.find('?') != std::string::npos ? "&" : "?";
    if (url == nullptr || url != login + separator + "TargetResource=" + escaped)
        fuzz::fail("login URL with TargetResource is not as documented");
}

void check_joining(apr_pool_t *pool, const fuzz::Parts &in) {
    const std::string &base = in.part[0];
    const std::string &path = in.part[1];
    const char *joined = join_url_path(pool, base.c_str(), path.c_str());
    std::string expected = base;
    if (base.empty() || base.back() != '/') expected += '/';
    expected += !path.empty() && path.front() == '/' ? path.substr(1) : path;
    if (joined == nullptr || joined != expected) fuzz::fail("joined path is not as documented");
}

void check_base_url(apr_pool_t *pool, const fuzz::Parts &in) {
    const std::string &scheme = in.part[1];
    const std::string &host = in.part[2];
    // The defaults, and any other port the first part's length gives.
    const size_t pick = in.part[0].size();
    const int port = pick % 3 == 0 ? 80 : pick % 3 == 1 ? 443 : static_cast<int>(pick % 70000);
    const char *url = format_base_url(pool, scheme.c_str(), host.c_str(), port);
    bool omitted = (port == 80 && strcasecmp(scheme.c_str(), "http") == 0) ||
                   (port == 443 && strcasecmp(scheme.c_str(), "https") == 0);
    if (omitted != (is_default_port_for_scheme(scheme.c_str(), port) == 1))
        fuzz::fail("default port misjudged");
    std::string expected = scheme + "://" + host;
    if (!omitted) expected += ":" + std::to_string(port);
    expected += "/";
    if (url == nullptr || url != expected) fuzz::fail("base URL is not as documented");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputPool pool;
    fuzz::Parts in = fuzz::split(data, size, 3);
    in.part[2] = in.part[2].c_str();  // the last part as C text
    check_token_removal(pool.get(), in);
    check_target_resource(pool.get(), in);
    check_joining(pool.get(), in);
    check_base_url(pool.get(), in);
    return 0;
}
