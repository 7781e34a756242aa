/* SPDX-License-Identifier: Apache-2.0 */
// pages.h - the pages the agent answers with itself: the error page and the
// diagnostic start page, their templates built in or loaded at start-up
// (page_templates.h), their filling, the start page's header rows and the
// sending of a page.
#ifndef VLAA_REQUEST_PAGES_H
#define VLAA_REQUEST_PAGES_H

#include <apr_pools.h>
#include <httpd.h>

#include "agent.h"
#include "page_templates.h"
#include "vl_version.h"

// Names and version shown in the start page footer.
#define VL_KIT_NAME "mod_vl"
#define VL_KIT_VERSION VL_VERSION

// The row that replaces the error description placeholder.
#define ERROR_DESCRIPTION_FORMAT "<TR><TD class=message>%s</TD></TR>"

// What replaces the next-step placeholder: the way back in when the user
// can simply start over (the URL escaped), else the advice to ask for help.
#define ERROR_NEXT_STEP_SIGN_IN_FORMAT \
    "<p class=\"next\"><a class=\"button\" id=\"sign-in-again\" href=\"%s\">Sign in again</a></p>"
#define ERROR_NEXT_STEP_CONTACT "<p class=\"next\">Please contact your system administrator.</p>"

// The agent's pages are UTF-8, and say so in their header too.
#define PAGE_CONTENT_TYPE "text/html; charset=utf-8"

// What the start page shows in place of the session cookie's value.
#define START_PAGE_HIDDEN_VALUE "(hidden)"

// One start page row: header name and value, both escaped for HTML.
#define HEADER_DATA_FORMAT                      \
    "    <tr>\n"                                \
    "      <td class=\"headerName\">%s</td>\n"  \
    "      <td class=\"headerValue\">%s</td>\n" \
    "    </tr>\n"

// Placeholders; each is replaced at its first occurrence only.
#define PLACEHOLDER_ERROR_TITLE "%ERROR_TITLE%"
#define PLACEHOLDER_ERROR_DESCRIPTION "%ERROR_DESCRIPTION%"
#define PLACEHOLDER_ERROR_NEXT_STEP "%ERROR_NEXT_STEP%"
#define PLACEHOLDER_VL_KIT_NAME "%VL_KIT_NAME%"
#define PLACEHOLDER_VL_KIT_VERSION "%VL_KIT_VERSION%"
#define PLACEHOLDER_REQUEST_HEADER_DATA "%REQUEST_HEADER_DATA%"
#define PLACEHOLDER_QUESSA_HEADER_DATA "%QUESSA_HEADER_DATA%"

// What header_collector_for_start_page() receives with every table entry.
struct HeaderCollectionContext {
    const modvlaa_config *config;  // for logging
    apr_pool_t *pool;              // the request pool
    const char **rows;             // receives the rows; null until the first row
};

// The filled error page in the request pool, or null when the pool is
// exhausted. title null means TITLE_DEFAULT_ERROR; description null leaves
// the description row out. Both are inserted verbatim. The next step is a
// "Sign in again" link to sign_in_url, or without one the advice to contact
// the administrator.
const char *fill_out_error_page_template(request_rec *r, const modvlaa_config *config,
                                         const char *title, const char *description,
                                         const char *sign_in_url = nullptr) noexcept;

// The filled start page in the request pool, or null when the pool is
// exhausted at a placeholder (the caller answers 500). request_rows and
// session_rows are the strings the collector built; null means none.
const char *fill_out_start_page_template(request_rec *r, const modvlaa_config *config,
                                         const char *request_rows,
                                         const char *session_rows) noexcept;

extern "C" {
// apr_table_do() callback; rec is a HeaderCollectionContext. Appends one
// row per entry to *rows. 1 to go on, 0 to stop (the iteration then ends).
int header_collector_for_start_page(void *rec, const char *name, const char *value) noexcept;
}

// Sends body as the complete UTF-8 text/html response with the given status.
// DONE once the body was passed on, HTTP_INTERNAL_SERVER_ERROR when body is
// null; the caller returns this code from its hook.
int send_response_to_user(request_rec *r, const modvlaa_config *config, const char *body,
                          int status) noexcept;

#endif  // VLAA_REQUEST_PAGES_H
