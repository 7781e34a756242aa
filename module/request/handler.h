// handler.h - the content handler's return log and its request-free pieces
// (the resume parameter, the log-safe request dump).
#ifndef MODVL_REQUEST_HANDLER_H
#define MODVL_REQUEST_HANDLER_H

#include <apr_pools.h>
#include <httpd.h>

#include "../mod_vl.h"

// int modvlaa_handler(request_rec *r) noexcept;  (declared in mod_vl.h)

// Logs "Returning HTTP code ..." for `code` and returns it.
int log_handler_return(const modvlaa_config *config, int code) noexcept;

// The value of the "resume" parameter of a logout URL's query string (not
// URL-decoded), copied into the pool; null when absent, empty or not copied.
char *find_resume_parameter(apr_pool_t *pool, const modvlaa_config *config,
                            const char *args) noexcept;

// A copy of `text` with the value of every `name`=value pair left out (the
// value runs to the next '&', ';', ',' or white space), so that a request
// line, a Cookie header or a Referer never carries the session token into
// the log.  `text` itself when the name does not occur; null when the pool
// is exhausted.
const char *redact_token_values(apr_pool_t *pool, const char *text, const char *name) noexcept;

// The value of an Authorization or Proxy-Authorization header as it may be
// logged: the scheme only, the credentials left out.
const char *redact_credentials(apr_pool_t *pool, const char *value) noexcept;

#endif  // MODVL_REQUEST_HANDLER_H
