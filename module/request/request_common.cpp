// request_common.cpp - matching a subject against an array of compiled
// patterns, as the host-name, logout, protection and attribute filters do.
#include "request_common.h"

#include <ap_regex.h>

bool matches_any_pattern(const modvlaa_config *config, const apr_array_header_t *patterns,
                         const char *subject, std::size_t length,
                         const char *null_entry_warning) noexcept {
    if (array_is_empty(patterns) || subject == nullptr) return false;
    auto *const *compiled = reinterpret_cast<ap_regex_t *const *>(patterns->elts);
    for (int i = 0; i < patterns->nelts; ++i) {
        if (compiled[i] == nullptr) {
            warning(config, "%s", null_entry_warning);
            continue;
        }
        if (ap_regexec_len(compiled[i], subject, length, 0, nullptr, 0) == 0) return true;
    }
    return false;
}
