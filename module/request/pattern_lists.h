/* SPDX-License-Identifier: Apache-2.0 */
// pattern_lists.h - the record's pattern lists at request time (the URI,
// logout, virtual-host and attribute filters): whether one is empty and
// whether a subject matches one.
#ifndef VLAA_REQUEST_PATTERN_LISTS_H
#define VLAA_REQUEST_PATTERN_LISTS_H

#include <apr_tables.h>

#include <cstddef>

#include "../agent.h"

// An array that is missing, has no element storage or holds no element.
inline bool array_is_empty(const apr_array_header_t *array) noexcept {
    return array == nullptr || array->elts == nullptr || array->nelts <= 0;
}

// True when one of the compiled patterns matches the `length` bytes at
// `subject` (which need not be NUL-terminated); tried in order, the first
// match decides, and a null entry is passed over with `null_entry_warning`.
bool matches_any_pattern(const modvlaa_config *config, const apr_array_header_t *patterns,
                         const char *subject, std::size_t length,
                         const char *null_entry_warning) noexcept;

#endif  // VLAA_REQUEST_PATTERN_LISTS_H
