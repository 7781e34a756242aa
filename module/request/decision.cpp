// SPDX-License-Identifier: Apache-2.0
// decision.cpp - the decision note and the operator's line of a request.
#include "decision.h"

#include <apr_strings.h>
#include <apr_tables.h>
#include <httpd.h>

#include "metrics.h"
#include "request_text.h"

namespace {

enum class line_kind { none, redirect, refusal };

struct decision_row {
    vl_decision decision;
    const char *name;
    line_kind line;
    const char *heading;  // the line's first words
};

constexpr decision_row kDecisions[] = {
    {vl_decision::granted, "granted", line_kind::none, nullptr},
    {vl_decision::login, "login", line_kind::redirect, "Redirected to login"},
    {vl_decision::refreshed, "refreshed", line_kind::redirect, "Signed in"},
    {vl_decision::invalid, "invalid", line_kind::refusal, "Refused"},
    {vl_decision::expired, "expired", line_kind::refusal, "Refused"},
    {vl_decision::denied, "denied", line_kind::refusal, "Refused"},
    {vl_decision::logout, "logout", line_kind::redirect, "Logged out"},
    {vl_decision::start_page, "start-page", line_kind::none, nullptr},
    {vl_decision::disabled, "disabled", line_kind::none, nullptr},
    {vl_decision::anonymous, "anonymous", line_kind::none, nullptr},
    {vl_decision::unauthenticated, "unauthenticated", line_kind::redirect, "Login required"},
};

const decision_row *find_row(vl_decision decision) {
    for (const decision_row &row : kDecisions)
        if (row.decision == decision) return &row;
    return nullptr;
}

// The URI as received with the token's value left out, escaped for the log.
const char *loggable_uri(request_rec *r, const modvlaa_config *config) {
    const char *uri = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    if (uri == nullptr) return "-";
    const char *redacted = redact_token_values(r->pool, uri, config->cookie_name);
    return redacted != nullptr ? ap_escape_logitem(r->pool, redacted) : "-";
}

void write_line(request_rec *r, const modvlaa_config *config, const decision_row &row,
                const char *reason) {
    const char *client = r->useragent_ip != nullptr ? r->useragent_ip : "-";
    const char *user =
        r->user != nullptr
            ? apr_pstrcat(r->pool, " (user ", ap_escape_logitem(r->pool, r->user), ")", nullptr)
            : "";
    const char *method = r->method != nullptr ? ap_escape_logitem(r->pool, r->method) : "-";
    modvlaa_log_function log = row.line == line_kind::refusal ? warning : operator_notice;
    log(config, "%s: %s %s %s - %s%s", row.heading, client, method, loggable_uri(r, config),
        reason != nullptr ? reason : row.name, user);
}

// True when a request this one was made from has a decision already.
bool chain_has_decision(const request_rec *r) {
    for (const request_rec *earlier = r->main != nullptr ? r->main : r->prev; earlier != nullptr;
         earlier = earlier->main != nullptr ? earlier->main : earlier->prev) {
        if (apr_table_get(earlier->notes, VLAA_DECISION_NOTE) != nullptr) return true;
    }
    return false;
}

}  // namespace

const char *decision_name(vl_decision decision) noexcept {
    const decision_row *row = find_row(decision);
    return row != nullptr ? row->name : nullptr;
}

void record_decision(request_rec *r, const modvlaa_config *config, vl_decision decision,
                     const char *reason) noexcept {
    const decision_row *row = find_row(decision);
    if (r == nullptr || row == nullptr) return;
    if (apr_table_get(r->notes, VLAA_DECISION_NOTE) != nullptr) return;
    // The names are static text: the note needs no copy.
    apr_table_setn(r->notes, VLAA_DECISION_NOTE, row->name);
    if (!chain_has_decision(r)) metrics_count_decision(r, static_cast<int>(decision));
    if (row->line != line_kind::none && config != nullptr) write_line(r, config, *row, reason);
}
