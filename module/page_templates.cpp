// SPDX-License-Identifier: Apache-2.0
// page_templates.cpp - the built-in error page and start page templates, and
// the loading of the configured template files at start-up, into the
// record's template texts.
#include "page_templates.h"

#include <apr_strings.h>

#include "whole_file.h"

// ---- Built-in templates ---------------------------------------------------------

// The error page: readable on a phone; "%ERROR_NEXT_STEP%" offers the way
// forward (signing in again, or asking the administrator).
const char ERROR_PAGE_TEMPLATE_QUESSA_STYLE[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"robots\" content=\"noindex, nofollow\">\n"
    "<title>Error - Single Sign-On</title>\n"
    "<style>\n"
    "body { margin: 0; padding: 1rem; background: #f3f4f6; color: #1f2937;\n"
    "  font: 1rem/1.5 system-ui, -apple-system, \"Segoe UI\", Roboto, sans-serif; }\n"
    "main { box-sizing: border-box; max-width: 32rem; margin: 2rem auto; padding: 1.5rem;\n"
    "  background: #fff; border-top: 4px solid #b91c1c; border-radius: 6px;\n"
    "  box-shadow: 0 1px 3px rgba(0, 0, 0, .15); }\n"
    "h1 { margin: 0 0 1rem; font-size: 1.25rem; color: #b91c1c; }\n"
    "table { border-collapse: collapse; width: 100%; }\n"
    "td { padding: 0 0 .75rem; overflow-wrap: anywhere; }\n"
    "td.title { font-weight: 600; }\n"
    "a.button { display: inline-block; padding: .6rem 1.2rem; border-radius: 4px;\n"
    "  background: #1d4ed8; color: #fff; text-decoration: none; font-weight: 600; }\n"
    "a.button:focus, a.button:hover { background: #1e40af; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n"
    "<h1>Error - Single Sign-On</h1>\n"
    "<table role=\"presentation\">\n"
    "<tr><td class=\"title\">%ERROR_TITLE%</td></tr>\n"
    "%ERROR_DESCRIPTION%\n"
    "</table>\n"
    "%ERROR_NEXT_STEP%\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

// The start page: what the agent saw of the request and added to it, for
// whoever integrates an application; a way back to the site.
const char START_PAGE_TEMPLATE_QUESSA_STYLE[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "  <head>\n"
    "    <meta charset=\"utf-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "    <meta name=\"robots\" content=\"noindex, nofollow\">\n"
    "    <title>mod_vl start page - single sign-on agent</title>\n"
    "    <style>\n"
    "      body { margin: 0; padding: 0; color: #1f2937; background: #f3f4f6;\n"
    "        font: 15px/1.45 system-ui, -apple-system, \"Segoe UI\", Roboto, sans-serif; }\n"
    "      .container { box-sizing: border-box; max-width: 64rem; margin: 0 auto; padding: 1rem; "
    "}\n"
    "      .mainHeader { background-color: #1f3a68; color: #fff; padding: 12px 16px;\n"
    "        border-radius: 6px 6px 0 0; }\n"
    "      .mainHeader h1 { margin: 0; font-size: 1.4rem; }\n"
    "      .mainHeader p { margin: .3rem 0 0; color: #dbe4f3; }\n"
    "      .nav { margin: .75rem 0; }\n"
    "      .nav a { color: #1d4ed8; font-weight: 600; }\n"
    "      table.headers { width: 100%; margin-bottom: 1rem; border-collapse: collapse;\n"
    "        background: #fff; font-family: ui-monospace, \"DejaVu Sans Mono\", monospace;\n"
    "        font-size: 13px; table-layout: fixed; }\n"
    "      table.headers td { padding: 4px 8px; border-bottom: 1px solid #e5e7eb;\n"
    "        vertical-align: top; overflow-wrap: anywhere; }\n"
    "      td.headerName { width: 30%; }\n"
    "      tr.subheader td { background-color: #dde4ee; font-family: system-ui, sans-serif;\n"
    "        font-weight: bold; padding: 6px 8px; }\n"
    "      .footer { margin-top: 8px; text-align: center; color: #666; }\n"
    "    </style>\n"
    "  </head>\n"
    "  <body>\n"
    "    <div class=\"container\">\n"
    "      <div class=\"mainHeader\">\n"
    "        <h1>mod_vl start page</h1>\n"
    "        <p>What the single sign-on agent received with this request and what it added "
    "for the application. Session cookie values and credentials are hidden.</p>\n"
    "      </div>\n"
    "      <p class=\"nav\"><a id=\"back-to-site\" href=\"/\">Back to the site</a></p>\n"
    "      <table class=\"headers\">\n"
    "        <tr class=\"subheader\"><td colspan=\"2\">Request Headers</td></tr>\n"
    "%REQUEST_HEADER_DATA%\n"
    "      </table>\n"
    "      <table class=\"headers\">\n"
    "        <tr class=\"subheader\"><td colspan=\"2\">Session Headers</td></tr>\n"
    "%QUESSA_HEADER_DATA%\n"
    "      </table>\n"
    "      <div class=\"footer\">%VL_KIT_NAME% v %VL_KIT_VERSION%</div>\n"
    "    </div>\n"
    "  </body>\n"
    "</html>\n";

namespace {

// ---- Template kinds -------------------------------------------------------------

struct TemplateKind {
    // Goes into every log line of this kind between "the" and "template file", so it is a
    // lower-case phrase without an article.
    const char *name;
    // Pointer to the config member that holds the configured path. It names a field, not a value,
    // so one constant row serves every server's config record.
    const char *modvlaa_config::*file;
    // Pointer to the config member that receives the loaded text; load_html_page_template assigns
    // it only after the whole load has succeeded.
    const char *modvlaa_config::*text;
};

// Indexed directly by the type argument of load_html_page_template, so the order of the rows must
// agree with the kPageTemplate constants. Type 1, for instance, takes the "start page" row, reads
// the path from start_page_template_file and stores the text in start_page_template. A new kind
// needs its row at the matching position and a wider range check there.
const TemplateKind kTemplateKinds[] = {
    {"error page", &modvlaa_config::error_page_template_file, &modvlaa_config::error_page_template},
    {"start page", &modvlaa_config::start_page_template_file, &modvlaa_config::start_page_template},
};

// ---- Loading --------------------------------------------------------------------

// The lines of a template file name its kind first.
void tell_template(const modvlaa_config *config, const void *kind, WholeFileEvent event,
                   const WholeFileFacts &facts) {
    // The reader is generic and carries the kind as an untyped pointer. The cast holds because
    // load_html_page_template passes the address of a kTemplateKinds row, which has static storage
    // and so outlives the reader.
    const char *name = static_cast<const TemplateKind *>(kind)->name;
    // Failures go through error(), which writes at verbose_level 0 and up; the opening and
    // examining lines need level 2, success and closing level 3. There is no default case, so an
    // event added to the enumeration without a case here would pass without a log line.
    switch (event) {
        case WholeFileEvent::kOpening:
            inform_prio(config, "Opening the %s template file \"%s\" for reading...", name,
                        facts.path);
            return;
        case WholeFileEvent::kOpenFailed:
            error(config, "Cannot open the %s template file \"%s\" - %s", name, facts.path,
                  facts.error);
            return;
        case WholeFileEvent::kExamining:
            inform_prio(config, " Gathering statistics for the %s template file...", name);
            return;
        case WholeFileEvent::kStatFailed:
            // From here on the messages name the kind but not the path. Below verbose_level 2,
            // where the opening line is filtered out, the path has to be looked up in the
            // configuration.
            error(config, "Cannot get statistics for the %s template file - %s", name, facts.error);
            return;
        case WholeFileEvent::kEmpty:
            error(config, "Cannot read the %s template file - file is empty", name);
            return;
        case WholeFileEvent::kAllocationFailed:
            error(config, "Cannot read the %s template file - out of APR configuration pool", name);
            return;
        case WholeFileEvent::kReadFailed:
            error(config, "Cannot read the %s template file - %s", name, facts.error);
            return;
        case WholeFileEvent::kReadPartially:
            // The count read comes first, then the expected one: 100 bytes of a 250-byte file give
            // "100 bytes rather than 250". The casts are needed because %i takes an int from the
            // variable arguments, and a wider type there would be undefined behaviour.
            error(config,
                  "Cannot read the %s template file - the file has been read partially, %i bytes "
                  "rather than %i",
                  name, static_cast<int>(facts.got), static_cast<int>(facts.size));
            return;
        case WholeFileEvent::kSucceeded:
            inform(config, " Succeeded to read the %s template file", name);
            return;
        case WholeFileEvent::kClosing:
            inform(config, " Closing the %s template file...", name);
            return;
    }
}

}  // namespace

// Returns 0 when the text was loaded and also when no file is configured, and -1 for an unknown
// type or a failed load. A caller that must tell the two successes apart has to look at the text
// member. The config must not be null: the log functions tolerate that, but the member accesses
// below do not.
int load_html_page_template(modvlaa_config *config, apr_pool_t *pool, int type) noexcept {
    // Must stay ahead of the table access, since type is used as the index unchecked after this; a
    // negative value is refused here as well.
    if (type < kPageTemplateError || type > kPageTemplateStart) {
        error(config, "Cannot load the template file of type %i - the type is unknown", type);
        return -1;
    }
    const TemplateKind &kind = kTemplateKinds[type];
    // The member selection binds tighter than ->*, so this reads as config->*(kind.file): the row
    // picks the field, the record supplies the value.
    const char *path = config->*kind.file;
    // An unset path and an empty one count alike as "no template file". The text member is left as
    // it was, and no log line is written.
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    // Opened first: a missing file is refused as one that cannot be opened.
    WholeFileReader file(config, path, tell_template, &kind, pool);
    apr_finfo_t info;
    // Has to come before load(), which needs the size that this call puts into info. Nothing is
    // logged on the -1 paths here, because the failure events have their wording in tell_template.
    if (!file.open_and_stat(&info)) return -1;
    const auto size = static_cast<apr_size_t>(info.size);
    if (!file.load(size)) return -1;
    // The copy is made in the pool, so the page text does not depend on the local reader, which is
    // destroyed on return. apr_pstrmemdup adds the terminating null after the size bytes, which
    // makes the text usable as a C string. The pool must live at least as long as the config
    // record that points into it. Every failure returns before this line, so a failed load never
    // replaces the earlier text.
    config->*kind.text = apr_pstrmemdup(pool, file.text(), size);
    return 0;
}
