/* SPDX-License-Identifier: Apache-2.0 */
// page_headers.h - output filters that set the headers of pages once their
// content type is known: "no-store" on the pages of a granted session, and
// the charset of the agent's page in an error response.
#ifndef VLAA_REQUEST_PAGE_HEADERS_H
#define VLAA_REQUEST_PAGE_HEADERS_H

#include <httpd.h>
#include <util_filter.h>

#include "../agent.h"

#define VLAA_NO_STORE_FILTER_NAME "VL_NO_STORE"
#define VLAA_PAGE_CHARSET_FILTER_NAME "VL_PAGE_CHARSET"

// Set when the frame registers the filter; read by the insert-filter hook.
extern ap_filter_rec_t *mod_vlaa_no_store_filter_handle;

extern "C" {
// insert_filter hook: adds the filter to every main request while the agent
// keeps the browser's cache (VelmoraEnableUserBrowserCacheControl yes and no
// VelmoraCacheControlHeaderValue); the filter decides on the first data.
void modvlaa_insert_no_store_filter(request_rec *r) noexcept;
// Adds "no-store" to the Cache-Control of an HTML response of a granted
// session, then leaves the chain.
apr_status_t modvlaa_no_store_filter(ap_filter_t *f, apr_bucket_brigade *bb) noexcept;
// The agent's page in an error response (the refusal page), whose type the
// host sets to ISO-8859-1: the page is UTF-8. Leaves the chain at once.
apr_status_t modvlaa_page_charset_filter(ap_filter_t *f, apr_bucket_brigade *bb) noexcept;
}

#endif  // VLAA_REQUEST_PAGE_HEADERS_H
