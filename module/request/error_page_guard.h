// error_page_guard.h - the guard against redirecting a request for the error
// page to the error page again.
#ifndef VLAA_REQUEST_ERROR_PAGE_GUARD_H
#define VLAA_REQUEST_ERROR_PAGE_GUARD_H

#include <httpd.h>

#include "../agent.h"

// True when the request is for the configured error page: its URI, its URL
// as received or its URL with the configured application scheme, host and
// port begins with error_page_url.
bool request_is_for_error_page(const modvlaa_config *config, request_rec *r) noexcept;

#endif  // VLAA_REQUEST_ERROR_PAGE_GUARD_H
