/* SPDX-License-Identifier: Apache-2.0 */
// header_cleaning.h - removal of client-sent headers by prefix or by
// attribute name, under the look-alike comparison; APR tables only, no
// request, so the unit tests reach it without the host.
#ifndef VLAA_REQUEST_HEADER_CLEANING_H
#define VLAA_REQUEST_HEADER_CLEANING_H

#include <apr_tables.h>

#include "../agent.h"

// What the two cleaning callbacks get with every header.
struct HeaderCleaningContext {
    const modvlaa_config *config;  // for logging
    apr_table_t *table;            // the table being cleaned (incoming headers)
    const char *name;              // the prefix, or the one attribute name
    int removed;                   // removals so far
};

// Removes every header whose name begins with `prefix` under the look-alike
// comparison, restarting the iteration after each removal.
void remove_headers_by_prefix(const modvlaa_config *config, apr_table_t *table,
                              const char *prefix) noexcept;
// Removes every header whose name equals `name` under the look-alike comparison.
void remove_headers_by_attributename(const modvlaa_config *config, apr_table_t *table,
                                     const char *name) noexcept;

extern "C" {
// apr_table_do() callbacks; context is a HeaderCleaningContext.
// By prefix: 0 after a removal (the caller starts again on the changed
// table), 1 to go on.
int header_cleaner_by_prefix(void *context, const char *name, const char *value) noexcept;
// By attribute name: always 1.
int header_cleaner_by_attributename(void *context, const char *name, const char *value) noexcept;
}

#endif  // VLAA_REQUEST_HEADER_CLEANING_H
