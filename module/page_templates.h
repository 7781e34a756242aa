/* SPDX-License-Identifier: Apache-2.0 */
// page_templates.h - the start-up loading of the configured page template
// files (the error page and the start page).
#ifndef VLAA_PAGE_TEMPLATES_H
#define VLAA_PAGE_TEMPLATES_H

#include <apr_pools.h>

#include "agent.h"

// Template kinds, numbered as load_html_page_template() takes them.
enum {
    PAGE_TEMPLATE_ERROR = 0,
    PAGE_TEMPLATE_START = 1,
};

// Loads the template file of the given kind (PAGE_TEMPLATE_*) into the
// record's text field, allocated from pool. 0 on success or when no file is
// configured for that kind, -1 on failure (logged).
int load_html_page_template(modvlaa_config *config, apr_pool_t *pool, int type) noexcept;

#endif  // VLAA_PAGE_TEMPLATES_H
