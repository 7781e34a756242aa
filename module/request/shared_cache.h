// shared_cache.h - keeping httpd's cache away from protected requests.
#ifndef VLAA_REQUEST_SHARED_CACHE_H
#define VLAA_REQUEST_SHARED_CACHE_H

#include <httpd.h>

#include "../mod_vl.h"

// The hook itself is declared in mod_vl.h:
//   int modvlaa_quick_handler(request_rec *r, int lookup) noexcept;

#endif  // VLAA_REQUEST_SHARED_CACHE_H
