/* SPDX-License-Identifier: Apache-2.0 */
// exposure.h - the session's attributes exposed to the application as
// environment variables and request headers, and the removal of client-sent
// headers that imitate them (by the table functions of header_cleaning.h).
#ifndef VLAA_REQUEST_EXPOSURE_H
#define VLAA_REQUEST_EXPOSURE_H

#include <apr_tables.h>
#include <httpd.h>

#include "../agent.h"
#include "header_cleaning.h"

// Copies the payload lines that pass the session attribute filters into the
// request's environment and/or incoming headers (and into session_headers
// when given), merging repeated names with ", ".  0, also when nothing was
// exposed; -1 for a null payload or an exhausted request pool.
int expose_sessioninfo(request_rec *r, const modvlaa_config *config, const char *payload,
                       apr_table_t *session_headers) noexcept;

struct PayloadAttributeLine;

// True when the payload line is an attribute the session attribute filters
// let through (the agent's own update flag never is): the lines that
// expose_sessioninfo() exposes.
bool is_exposed_attribute(const modvlaa_config *config, const PayloadAttributeLine &line) noexcept;

// Removes the incoming headers that begin with the configured prefix (and,
// for a prefix that begins with "HTTP_", with the rest of it) under the
// look-alike comparison; nothing without a prefix.
void remove_prefixed_headers(request_rec *r, const modvlaa_config *config) noexcept;

// The fixups hook: a client's headers with the exposure prefix are removed
// before the application reads them.
extern "C" int modvlaa_headers_fixup(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_EXPOSURE_H
