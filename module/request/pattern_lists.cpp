// SPDX-License-Identifier: Apache-2.0
// pattern_lists.cpp - matching a subject against an array of compiled
// patterns, as the host-name, logout, protection and attribute filters do.
#include "pattern_lists.h"

bool matches_any_pattern(const modvlaa_config *config, const apr_array_header_t *patterns,
                         const char *subject, std::size_t length,
                         const char *null_entry_warning) noexcept {
    if (array_is_empty(patterns) || subject == nullptr) return false;
    const auto *compiled = reinterpret_cast<const CompiledPattern *>(patterns->elts);
    for (int i = 0; i < patterns->nelts; ++i) {
        if (compiled[i].regex == nullptr) {
            warning(config, "%s", null_entry_warning);
            continue;
        }
        if (pattern_matches(compiled[i], subject, length)) return true;
    }
    return false;
}
