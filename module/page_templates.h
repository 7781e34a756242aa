/* SPDX-License-Identifier: Apache-2.0 */
// page_templates.h - the templates of the agent's own pages (the error page
// and the start page): the built-in ones and the loading of the configured
// template files at start-up.
#ifndef VLAA_PAGE_TEMPLATES_H
#define VLAA_PAGE_TEMPLATES_H

#include <apr_pools.h>

#include "agent.h"

// Built-in templates, used while the record's template text is null.
extern const char ERROR_PAGE_TEMPLATE_QUESSA_STYLE[];
extern const char START_PAGE_TEMPLATE_QUESSA_STYLE[];

// Template kinds, numbered as load_html_page_template() takes them.
enum {
    kPageTemplateError = 0,
    kPageTemplateStart = 1,
};

// Loads the template file of the given kind (kPageTemplate*) into the
// record's text field, allocated from pool. 0 on success or when no file is
// configured for that kind, -1 on failure (logged).
int load_html_page_template(modvlaa_config *config, apr_pool_t *pool, int type) noexcept;

#endif  // VLAA_PAGE_TEMPLATES_H
