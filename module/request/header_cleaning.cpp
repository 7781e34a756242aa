// SPDX-License-Identifier: Apache-2.0
// header_cleaning.cpp - removal of client-sent headers by prefix or by
// attribute name, under the look-alike comparison; APR tables only, no request.
#include "header_cleaning.h"

#include "exposure_text.h"

namespace {

// Runs one iteration over the table after another until one removes nothing.
void clean_until_stable(HeaderCleaningContext *context,
                        int (*cleaner)(void *, const char *, const char *)) {
    for (;;) {
        int removed_before = context->removed;
        apr_table_do(cleaner, context, context->table, nullptr);
        if (context->removed == removed_before) return;
    }
}

void remove_header(HeaderCleaningContext *context, const char *name) {
    inform(context->config, " Removing client-supplied header: %s", name);
    apr_table_unset(context->table, name);
    ++context->removed;
}

}  // namespace

void remove_headers_by_prefix(const modvlaa_config *config, apr_table_t *table,
                              const char *prefix) noexcept {
    HeaderCleaningContext context{config, table, prefix, 0};
    clean_until_stable(&context, header_cleaner_by_prefix);
}

// The callback keeps the iteration going, yet the table compacts under it
// after a removal and the entry that moves up is skipped; since several
// spellings may match, iterations repeat until one removes nothing.
void remove_headers_by_attributename(const modvlaa_config *config, apr_table_t *table,
                                     const char *name) noexcept {
    HeaderCleaningContext context{config, table, name, 0};
    clean_until_stable(&context, header_cleaner_by_attributename);
}

extern "C" int header_cleaner_by_prefix(void *context_pointer, const char *name,
                                        const char *) noexcept {
    auto *context = static_cast<HeaderCleaningContext *>(context_pointer);
    if (name == nullptr) return 1;
    if (context->name == nullptr || context->name[0] == '\0') return 1;
    if (!header_name_has_prefix(name, context->name)) return 1;
    remove_header(context, name);
    return 0;
}

extern "C" int header_cleaner_by_attributename(void *context_pointer, const char *name,
                                               const char *) noexcept {
    auto *context = static_cast<HeaderCleaningContext *>(context_pointer);
    if (name == nullptr) return 1;
    if (header_names_match(name, context->name)) remove_header(context, name);
    return 1;
}
