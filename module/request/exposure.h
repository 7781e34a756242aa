// exposure.h - the session's attributes exposed to the application as
// environment variables and request headers, and the removal of client-sent
// headers that imitate them.
#ifndef VLAA_REQUEST_EXPOSURE_H
#define VLAA_REQUEST_EXPOSURE_H

#include <apr_tables.h>
#include <httpd.h>

#include "../agent.h"

// What the two cleaning callbacks get with every header.
struct header_cleaning_context {
    const modvlaa_config *config;  // for logging
    apr_table_t *table;            // the table being cleaned (incoming headers)
    const char *name;              // the prefix, or the one attribute name
    int removed;                   // removals so far
};

// Copies the payload lines that pass the session attribute filters into the
// request's environment and/or incoming headers (and into session_headers
// when given), merging repeated names with ", ".  0, also when nothing was
// exposed; -1 for a null payload or an exhausted request pool.
int expose_sessioninfo(request_rec *r, const modvlaa_config *config, const char *payload,
                       apr_table_t *session_headers) noexcept;

struct payload_attribute_line;

// True when the payload line is an attribute the session attribute filters
// let through (the agent's own update flag never is): the lines that
// expose_sessioninfo() exposes.
bool is_exposed_attribute(const modvlaa_config *config,
                          const payload_attribute_line &line) noexcept;

// Removes the incoming headers that begin with the configured prefix (and,
// for a prefix that begins with "HTTP_", with the rest of it) under the
// look-alike comparison; nothing without a prefix.
void remove_prefixed_headers(request_rec *r, const modvlaa_config *config) noexcept;

// Removes every header whose name begins with `prefix` under the look-alike
// comparison, restarting the iteration after each removal.
void remove_headers_by_prefix(const modvlaa_config *config, apr_table_t *table,
                              const char *prefix) noexcept;
// Removes every header whose name equals `name` under the look-alike comparison.
void remove_headers_by_attributename(const modvlaa_config *config, apr_table_t *table,
                                     const char *name) noexcept;

extern "C" {
// apr_table_do() callbacks; context is a header_cleaning_context.
// By prefix: 0 after a removal (the caller starts again on the changed
// table), 1 to go on.
int header_cleaner_by_prefix(void *context, const char *name, const char *value) noexcept;
// By attribute name: always 1.
int header_cleaner_by_attributename(void *context, const char *name, const char *value) noexcept;
}

// The fixups hook: a client's headers with the exposure prefix are removed
// before the application reads them.
extern "C" int modvlaa_headers_fixup(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_EXPOSURE_H
