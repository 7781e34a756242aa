// SPDX-License-Identifier: Apache-2.0
// pages.cpp - page filling, the start page's header rows and the sending of
// a finished page.
#include "pages.h"

#include <apr_buckets.h>
#include <apr_strings.h>
#include <http_protocol.h>
#include <util_filter.h>

#include <cstdlib>
#include <cstring>

#include "request_text.h"

namespace {

// The word is used in log messages only. It is passed down through the filling steps so that a
// failure names the kind of template it happened in.
const char *template_origin(const char *loaded) {
    return loaded != nullptr ? "configured" : "static";
}

// ---- Splicing -------------------------------------------------------------------

// A new pool string: text with the placeholder at `at` replaced by insertion.
// Null when the pool is exhausted; the template itself is never written.
char *splice(apr_pool_t *pool, const char *text, const char *at, const char *placeholder,
             const char *insertion) {
    // `at` must point into text, at an occurrence of the placeholder. For "<h1>%ERROR_TITLE%</h1>"
    // and the insertion "Denied", before is 4, removed 13, inserted 6 and after 5, so 4 + 6 + 5 +
    // 1 = 16 bytes are allocated.
    const size_t before = static_cast<size_t>(at - text);
    const size_t removed = std::strlen(placeholder);
    const size_t inserted = std::strlen(insertion);
    const size_t after = std::strlen(at + removed);
    char *result = static_cast<char *>(apr_palloc(pool, before + inserted + after + 1));
    if (result == nullptr) {
        return nullptr;
    }
    std::memcpy(result, text, before);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the copy of the rest ends it
    std::memcpy(result + before, insertion, inserted);
    // The one byte more is the terminator of text, which ends the result as well.
    std::memcpy(result + before + inserted, at + removed, after + 1);
    return result;
}

// ---- Escaping -------------------------------------------------------------------

const char *entity_of(char c) {
    switch (c) {
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '&':
            return "&amp;";
        case '"':
            return "&quot;";
        case '\'':
            return "&#39;";
        default:
            // Null tells escape_markup() to keep the character as it is; it is not an error.
            return nullptr;
    }
}

// A copy with the five characters that markup gives a meaning as entities,
// so that a header name or value (or a URL) stays text, in an element and
// in a quoted attribute alike; `text` itself when it holds none of them,
// null when the pool is exhausted.
const char *escape_markup(apr_pool_t *pool, const char *text) {
    // The first pass measures and the second writes, so one allocation of the exact size is
    // enough. Both must use entity_of(), or the size would not fit what is written. In "a<b" the
    // entity has 4 characters in place of 1, so extra is 3 and the copy takes 3 + 3 + 1 = 7 bytes.
    size_t extra = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        const char *entity = entity_of(*c);
        if (entity != nullptr) extra += std::strlen(entity) - 1;
    }
    // The caller gets its own pointer back here, so the result lives only as long as the input
    // does.
    if (extra == 0) return text;
    char *copy = static_cast<char *>(apr_palloc(pool, std::strlen(text) + extra + 1));
    if (copy == nullptr) return nullptr;
    char *out = copy;
    for (const char *c = text; *c != '\0'; ++c) {
        const char *entity = entity_of(*c);
        if (entity == nullptr) {
            *out++ = *c;
            continue;
        }
        const size_t length = std::strlen(entity);
        std::memcpy(out, entity, length);
        out += length;
    }
    *out = '\0';
    return copy;
}

// The header as a row shows it: the token and credentials left out, both
// texts escaped. False when the pool is exhausted.
bool header_to_show(const HeaderCollectionContext &context, const char *name, const char *value,
                    const char **shown_name, const char **shown_value) {
    const char *cookie_name = context.config != nullptr ? context.config->cookie_name : nullptr;
    // Hiding comes before escaping, so that the value is examined as it was received; entities
    // would already have changed its text. A null value is treated as an empty one.
    const char *hidden = header_value_to_show(context.pool, name, value != nullptr ? value : "",
                                              cookie_name, START_PAGE_HIDDEN_VALUE);
    *shown_value = hidden != nullptr ? escape_markup(context.pool, hidden) : nullptr;
    *shown_name = escape_markup(context.pool, name);
    // On false one of the two outputs may be null, so the caller must use neither.
    return *shown_value != nullptr && *shown_name != nullptr;
}

// ---- Error page -----------------------------------------------------------------

const char *insert_error_title(request_rec *r, const modvlaa_config *config, const char *text,
                               const char *title, const char *origin) {
    // The insert functions share one contract: a template without the placeholder is no failure
    // and comes back unchanged, while null means only that the pool is exhausted. A configured
    // template may therefore leave out what it does not want.
    const char *at = std::strstr(text, PLACEHOLDER_ERROR_TITLE);
    if (at == nullptr) {
        inform(config,
               " The format specifier for the error title insertion is not provided in the "
               "template");
        return text;
    }
    inform(config, " Setting the title of error page to \"%s\"", title);
    const char *result = splice(r->pool, text, at, PLACEHOLDER_ERROR_TITLE, title);
    if (result == nullptr) {
        error(config,
              "Cannot replace the format specifier by an error page title in the %s error page "
              "template - out of APR request pool",
              origin);
    }
    return result;
}

const char *insert_error_description(request_rec *r, const modvlaa_config *config, const char *text,
                                     const char *description, const char *origin) {
    const char *at = std::strstr(text, PLACEHOLDER_ERROR_DESCRIPTION);
    if (at == nullptr) {
        inform(config,
               " The format specifier for the error description insertion is not "
               "provided in the template");
        return text;
    }
    const char *result = nullptr;
    if (description != nullptr) {
        inform(config, " Setting the error description...");
        // The table row is part of the insertion and not of the template, so that no empty row
        // remains when there is no description.
        const char *row = apr_psprintf(r->pool, ERROR_DESCRIPTION_FORMAT, description);
        result = row != nullptr ? splice(r->pool, text, at, PLACEHOLDER_ERROR_DESCRIPTION, row)
                                : nullptr;
        if (result == nullptr) {
            error(config,
                  "Cannot replace the format specifier by an error description in the %s error "
                  "page template - out of APR request pool",
                  origin);
        }
        return result;
    }
    inform(config, " Removing the format specifier for an error description...");
    // An empty insertion cuts the placeholder out; otherwise the user would see its name in the
    // page.
    result = splice(r->pool, text, at, PLACEHOLDER_ERROR_DESCRIPTION, "");
    if (result == nullptr) {
        error(config,
              "Cannot remove the format specifier for error description from the %s error page "
              "template - out of APR request pool",
              origin);
    }
    return result;
}

// Null comes back only when the pool is exhausted, never for a missing URL, which selects the
// contact advice instead.
const char *next_step(request_rec *r, const modvlaa_config *config, const char *sign_in_url) {
    if (sign_in_url == nullptr) {
        inform(config, " Advising the user to contact the system administrator...");
        return ERROR_NEXT_STEP_CONTACT;
    }
    inform(config, " Offering the user to sign in again...");
    // The URL lands in a double-quoted attribute, where a quote of its own would end the value
    // early. An ampersand is converted too: /in?a=1&b=2 becomes /in?a=1&amp;b=2, which the browser
    // reads back as the first form.
    const char *href = escape_markup(r->pool, sign_in_url);
    return href != nullptr ? apr_psprintf(r->pool, ERROR_NEXT_STEP_SIGN_IN_FORMAT, href) : nullptr;
}

const char *insert_next_step(request_rec *r, const modvlaa_config *config, const char *text,
                             const char *sign_in_url, const char *origin) {
    const char *at = std::strstr(text, PLACEHOLDER_ERROR_NEXT_STEP);
    if (at == nullptr) {
        inform(config, " The format specifier for the next step is not provided in the template");
        return text;
    }
    const char *step = next_step(r, config, sign_in_url);
    // A step that could not be built skips the splice and leaves result null, so both ways of
    // running out of memory end in the one message below.
    const char *result =
        step != nullptr ? splice(r->pool, text, at, PLACEHOLDER_ERROR_NEXT_STEP, step) : nullptr;
    if (result == nullptr) {
        error(config,
              "Cannot replace the format specifier by the next step in the %s error page template "
              "- out of APR request pool",
              origin);
    }
    return result;
}

// ---- Start page -----------------------------------------------------------------

// One start page placeholder with the texts of its four outcomes.
struct StartPageSlot {
    const char *placeholder;
    const char *inserting;      // logged before an insertion
    // Null, like remove_failed, in the slots for the module name and version: their insertions
    // come from macros and not from a caller who may pass null.
    const char *removing;       // logged before a removal (insertion null)
    const char *missing;        // logged when the template lacks it
    const char *insert_failed;  // "%s" is the template origin
    const char *remove_failed;
};

// The order matters: fill_out_start_page_template() pairs these entries with its insertions array
// by index. A new placeholder needs an entry at the same position in both.
const StartPageSlot kStartPageSlots[] = {
    {PLACEHOLDER_VL_KIT_NAME, " Inserting the Apache Agent's module name into the start page",
     nullptr,
     " The format specifier for insertion of the Apache Agent's module name is not provided in "
     "the template",
     "Cannot replace the format specifier by the Apache Agent's module name in the %s start page "
     "template - out of APR request pool",
     nullptr},
    {PLACEHOLDER_VL_KIT_VERSION, " Inserting the Apache Agent's version into the start page",
     nullptr,
     " The format specifier for insertion of the Apache Agent's version is not provided in the "
     "template",
     "Cannot replace the format specifier by the Apache Agent's version in the %s start page "
     "template - out of APR request pool",
     nullptr},
    {PLACEHOLDER_REQUEST_HEADER_DATA, " Inserting the request headers into the start page",
     " Removing the format specifier for the request headers...",
     " The format specifier for the request headers insertion is not provided in the template",
     "Cannot replace the format specifier by the request headers in the %s start page template - "
     "out of APR request pool",
     "Cannot remove the format specifier for the request headers from the %s start page template "
     "- out of APR request pool"},
    {PLACEHOLDER_QUESSA_HEADER_DATA, " Inserting the session-specific headers into the start page",
     " Removing the format specifier for the session-specific headers...",
     " The format specifier for the session-specific headers insertion is not provided in the "
     "template",
     "Cannot replace the format specifier by the session-specific headers in the %s start page "
     "template - out of APR request pool",
     "Cannot remove the format specifier for the session-specific headers from the %s start page "
     "template - out of APR request pool"},
};

// Replaces (insertion set) or removes (insertion null) one placeholder.
const char *fill_start_page_slot(request_rec *r, const modvlaa_config *config, const char *text,
                                 const StartPageSlot &slot, const char *insertion,
                                 const char *origin) {
    const char *at = std::strstr(text, slot.placeholder);
    if (at == nullptr) {
        inform(config, "%s", slot.missing);
        return text;
    }
    // A slot whose removing text is null must be given an insertion, because the chosen text is
    // printed with %s.
    inform(config, "%s", insertion != nullptr ? slot.inserting : slot.removing);
    const char *result =
        splice(r->pool, text, at, slot.placeholder, insertion != nullptr ? insertion : "");
    if (result == nullptr) {
        // Here the slot's text is itself the format string, unlike the messages above that pass
        // through "%s". Each such text must hold exactly one %s, for the origin, and any literal
        // percent sign in it would have to be doubled.
        error(config, insertion != nullptr ? slot.insert_failed : slot.remove_failed, origin);
    }
    return result;
}

// ---- Sending --------------------------------------------------------------------

// 2.4 answers an unknown code with the line of 500; such a code has no
// standard line of its own, so none is set and the host makes one.
const char *standard_status_line(int status) {
    const char *line = ap_get_status_line(status);
    // The number at the start of the line is compared with the code asked for. "404 Not Found"
    // parses to 404 and is kept; for an unknown 299 the host offers its line for 500, the numbers
    // differ, and the result is null.
    return line != nullptr && std::strtol(line, nullptr, 10) == status ? line : nullptr;
}

void set_response_status(request_rec *r, const modvlaa_config *config, int status) {
    r->status = status;
    r->status_line = standard_status_line(status);
    // The line may be null here, so the log gets an empty string in its place.
    inform_prio(config, " Setting the HTTP status of response to %i (%s)", status,
                r->status_line != nullptr ? r->status_line : "");
}

void set_content_headers(request_rec *r, const modvlaa_config *config, apr_size_t length) {
    inform(config, " Setting the Content-Type of response to \"%s\"", PAGE_CONTENT_TYPE);
    ap_set_content_type(r, PAGE_CONTENT_TYPE);
    const char *length_text = apr_psprintf(r->pool, "%" APR_SIZE_T_FMT, length);
    // Running out of memory here is logged but does not stop the response; the page then goes out
    // without a Content-Length set by the agent.
    if (length_text == nullptr) {
        error(config,
              "Cannot update the Content-Length header of response - out of APR request pool");
        return;
    }
    // apr_table_setn() keeps the pointers without copying. That is correct here because
    // length_text comes from the request's pool and lives as long as the table does.
    apr_table_setn(r->headers_out, "Content-Length", length_text);
    inform(config, " Setting the Content-Length header to the size of response body (%s)",
           length_text);
}

// Status and headers must be complete before this call, since the first data that passes through
// the output filters makes the server send them.
void pass_body(request_rec *r, const modvlaa_config *config, const char *body, apr_size_t length) {
    inform(config, " Adding the response body to the output filters for the user...");
    apr_bucket_brigade *brigade = apr_brigade_create(r->pool, r->connection->bucket_alloc);
    ap_fwrite(r->output_filters, brigade, body, length);
    // The flush marker behind the body makes the filters send what they hold instead of waiting
    // for more data.
    ap_fflush(r->output_filters, brigade);
    ap_pass_brigade(r->output_filters, brigade);
    apr_brigade_cleanup(brigade);
    apr_brigade_destroy(brigade);
}

}  // namespace

// ---- Interface --------------------------------------------------------------------

const char *fill_out_error_page_template(request_rec *r, const modvlaa_config *config,
                                         const char *title, const char *description,
                                         const char *sign_in_url) noexcept {
    if (title == nullptr) {
        title = TITLE_DEFAULT_ERROR;
    }
    // config may be null; the built-in template is used then, as it is when no template was
    // loaded.
    const char *loaded = config != nullptr ? config->error_page_template : nullptr;
    const char *origin = template_origin(loaded);
    inform_prio(config, "Constructing the response body using a %s error page template...", origin);
    const char *text = loaded != nullptr ? loaded : ERROR_PAGE_TEMPLATE_QUESSA_STYLE;
    // Each step searches the text that the step before it returned, so the three replacements add
    // up. A null from any of them ends the filling, because the next step would search a null
    // string.
    text = insert_error_title(r, config, text, title, origin);
    if (text == nullptr) {
        return nullptr;
    }
    text = insert_error_description(r, config, text, description, origin);
    if (text == nullptr) {
        return nullptr;
    }
    // A null from the last step is handed on as it is, so the caller has a single failure value to
    // test.
    return insert_next_step(r, config, text, sign_in_url, origin);
}

const char *fill_out_start_page_template(request_rec *r, const modvlaa_config *config,
                                         const char *request_rows,
                                         const char *session_rows) noexcept {
    const char *loaded = config != nullptr ? config->start_page_template : nullptr;
    const char *origin = template_origin(loaded);
    inform_prio(config, "Constructing the response body using a %s start page template...", origin);
    // One entry for each slot of kStartPageSlots, in the same order. The two row strings may be
    // null, which makes fill_start_page_slot() remove their placeholders.
    const char *insertions[] = {VL_KIT_NAME, VL_KIT_VERSION, request_rows, session_rows};
    const char *text = loaded != nullptr ? loaded : START_PAGE_TEMPLATE_QUESSA_STYLE;
    for (size_t i = 0; i < sizeof kStartPageSlots / sizeof kStartPageSlots[0]; ++i) {
        text = fill_start_page_slot(r, config, text, kStartPageSlots[i], insertions[i], origin);
        // The failed slot has already logged the reason, so there is nothing to add here.
        if (text == nullptr) {
            return nullptr;
        }
    }
    // When the template holds none of the placeholders, this is the template itself and not a pool
    // copy, so it must not be written to.
    return text;
}

extern "C" int header_collector_for_start_page(void *rec, const char *name,
                                               const char *value) noexcept {
    auto *context = static_cast<HeaderCollectionContext *>(rec);
    // An entry without a name is skipped and the iteration goes on. This comes before the checks
    // of the context, so it holds even when that is null.
    if (name == nullptr) {
        return 1;
    }
    // This stops without a message: without a context there is no configuration to log with, and
    // without a pool no row can be built.
    if (context == nullptr || context->pool == nullptr) {
        return 0;
    }
    // Null here means that the caller gave no place for the result. A null *rows is different and
    // normal: no row has been collected yet.
    if (context->rows == nullptr) {
        error(context->config,
              "Cannot build the buffer with the session-specific request headers for insertion "
              "into the start page template - output storage is null");
        return 0;
    }
    const char *shown_name = nullptr;
    const char *shown = nullptr;
    // Both texts are ready for HTML after this call, so they can go into the row format unchanged.
    if (!header_to_show(*context, name, value, &shown_name, &shown)) {
        error(context->config,
              "Cannot replace '<' and '>' characters in the header value to '&lt;' and '&gt;' "
              "sequences to avoid XSS vulnerability in the Start Page - out of APR request pool");
        return 0;
    }
    const char *row = apr_psprintf(context->pool, HEADER_DATA_FORMAT, shown_name, shown);
    if (row == nullptr) {
        error(context->config,
              "Cannot format the session-specific request header for insertion into the start "
              "page template - out of APR request pool");
        return 0;
    }
    // The first row becomes the result as it is. Each later one makes a new string of all rows so
    // far plus itself, and the older strings stay in the pool until it is cleared. The closing
    // nullptr ends the argument list of apr_pstrcat().
    const char *rows =
        *context->rows != nullptr ? apr_pstrcat(context->pool, *context->rows, row, nullptr) : row;
    // *rows is assigned only after this check, so a failure leaves the rows collected before it
    // whole and readable.
    if (rows == nullptr) {
        error(context->config,
              "Cannot append the session-specific request header for insertion into the start "
              "page template - out of APR request pool");
        return 0;
    }
    *context->rows = rows;
    return 1;
}

int send_response_to_user(request_rec *r, const modvlaa_config *config, const char *body,
                          int status) noexcept {
    // This check comes before anything in the request is changed, so the caller can return the 500
    // and the server answers with an error response of its own.
    if (body == nullptr) {
        error(config, "Cannot send response to the user - 'response' is null");
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    inform_prio(config, "Sending response to the user...");
    // The length is in bytes, not characters, as Content-Length requires; a UTF-8 letter such as é
    // counts as 2. The same number sets the header and limits what is written, so the two agree.
    const apr_size_t length = std::strlen(body);
    set_response_status(r, config, status);
    set_content_headers(r, config, length);
    pass_body(r, config, body, length);
    inform(config, " Sending to the user browser has completed");
    inform_prio(config,
                "Returning DONE to tell Apache that module has served the response completely - "
                "it's safe to immediately close connection and exit with no more output");
    // DONE, unlike OK, ends the processing of the request here, so no later handler adds output to
    // a page whose length is already announced.
    return DONE;
}
