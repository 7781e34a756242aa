/* SPDX-License-Identifier: Apache-2.0 */
// metrics_page.h - `SetHandler vl-metrics`: the server's figures in the
// Prometheus text exposition format, version 0.0.4.
#ifndef VLAA_REQUEST_METRICS_PAGE_H
#define VLAA_REQUEST_METRICS_PAGE_H

#include <apr_pools.h>
#include <httpd.h>

#define VLAA_METRICS_HANDLER "vl-metrics"

extern "C" {
// Makes this generation's block of figures (every post-configuration call).
int modvlaa_metrics_post_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp,
                                server_rec *s) noexcept;
// Serves the figures where the handler is vl-metrics.
int modvlaa_metrics_handler(request_rec *r) noexcept;
}

#endif  // VLAA_REQUEST_METRICS_PAGE_H
