// SPDX-License-Identifier: Apache-2.0
// pattern_probe.cpp - a test module that sets a pattern's shortcut against
// the host's own regex functions, which live in the server and link nowhere
// else. GET <location>?<hex pattern>&<hex subject> compiles the pattern as
// the agent does and answers "<shortcut> <regex answer> <agent answer>".
// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <apr_strings.h>
#include <http_config.h>
#include <http_protocol.h>

#include <cstring>
#include <string>

#include "patterns.h"

extern "C" __attribute__((visibility("default")))
module AP_MODULE_DECLARE_DATA vl_pattern_probe_module;

namespace {

const char *const kShortcutNames[] = {"none", "everything", "prefix", "substring"};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of lower-case hex text from `begin` to `end`; false when it is not hex.
bool unhex(const char *begin, const char *end, std::string *bytes) {
    if ((end - begin) % 2 != 0) return false;
    for (const char *p = begin; p < end; p += 2) {
        const int high = hex_digit(p[0]);
        const int low = hex_digit(p[1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

int probe(request_rec *r) {
    const char *query = r->args != nullptr ? r->args : "";
    const char *separator = std::strchr(query, '&');
    std::string pattern;
    std::string subject;
    if (separator == nullptr || !unhex(query, separator, &pattern) ||
        !unhex(separator + 1, query + std::strlen(query), &subject) ||
        pattern.find('\0') != std::string::npos)
        return HTTP_BAD_REQUEST;
    const CompiledPattern compiled = compile_pattern(r->pool, pattern.c_str());
    if (compiled.regex == nullptr) return HTTP_UNPROCESSABLE_ENTITY;
    const bool regex =
        ap_regexec_len(compiled.regex, subject.data(), subject.size(), 0, nullptr, 0) == 0;
    const bool agent = pattern_matches(compiled, subject.data(), subject.size());
    ap_set_content_type(r, "text/plain");
    ap_rprintf(r, "%s %d %d\n", kShortcutNames[static_cast<int>(compiled.shortcut)], regex ? 1 : 0,
               agent ? 1 : 0);
    return OK;
}

extern "C" int probe_handler(request_rec *r) noexcept {
    if (r->handler == nullptr || std::strcmp(r->handler, "vl-pattern-probe") != 0) return DECLINED;
    return probe(r);
}

extern "C" void register_hooks(apr_pool_t *) noexcept {
    ap_hook_handler(probe_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace

module AP_MODULE_DECLARE_DATA vl_pattern_probe_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, nullptr, register_hooks,
    AP_MODULE_FLAG_NONE,
};
