// SPDX-License-Identifier: Apache-2.0
// decision.cpp - the decision note and the operator's line of a request.
#include "decision.h"

#include <apr_strings.h>
#include <apr_tables.h>
#include <httpd.h>

#include "metrics.h"
#include "request_text.h"

namespace {

// Turns the outcome of a request into a note on the request, a count in the server's figures and,
// for some outcomes, a log line. record_decision() looks the outcome up in kDecisions, whose row
// gives the note's text, the kind of line and its first words. The note is also the state the code
// relies on: it stops a second decision on the same request, and on an earlier request it stops a
// second count.
enum class LineKind { kNone, kRedirect, kRefusal };

struct DecisionRow {
    VlDecision decision;
    const char *name;
    LineKind line;
    const char *heading;  // the line's first words
};

// Rows are found by value, so their order is free. An outcome without a row would be dropped by
// record_decision() without note, count or line. A row whose kind is not kNone needs a heading,
// because write_line() prints it.
constexpr DecisionRow kDecisions[] = {
    {VlDecision::kGranted, "granted", LineKind::kNone, nullptr},
    {VlDecision::kLogin, "login", LineKind::kRedirect, "Redirected to login"},
    {VlDecision::kRefreshed, "refreshed", LineKind::kRedirect, "Signed in"},
    {VlDecision::kInvalid, "invalid", LineKind::kRefusal, "Refused"},
    {VlDecision::kExpired, "expired", LineKind::kRefusal, "Refused"},
    {VlDecision::kDenied, "denied", LineKind::kRefusal, "Refused"},
    {VlDecision::kLogout, "logout", LineKind::kRedirect, "Logged out"},
    {VlDecision::kStartPage, "start-page", LineKind::kNone, nullptr},
    {VlDecision::kDisabled, "disabled", LineKind::kNone, nullptr},
    {VlDecision::kAnonymous, "anonymous", LineKind::kNone, nullptr},
    {VlDecision::kUnauthenticated, "unauthenticated", LineKind::kRedirect, "Login required"},
};

const DecisionRow *find_row(VlDecision decision) {
    for (const DecisionRow &row : kDecisions)
        if (row.decision == decision) return &row;
    return nullptr;
}

// The URI as received with the token's value left out, escaped for the log.
const char *loggable_uri(request_rec *r, const modvlaa_config *config) {
    const char *uri = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    if (uri == nullptr) return "-";
    const char *redacted = redact_token_values(r->pool, uri, config->cookie_name);
    // A failed redaction logs "-", not the raw URI, which could still hold the token.
    return redacted != nullptr ? ap_escape_logitem(r->pool, redacted) : "-";
}

void write_line(request_rec *r, const modvlaa_config *config, const DecisionRow &row,
                const char *reason) {
    const char *client = r->useragent_ip != nullptr ? r->useragent_ip : "-";
    const char *user =
        r->user != nullptr
            ? apr_pstrcat(r->pool, " (user ", ap_escape_logitem(r->pool, r->user), ")", nullptr)
            : "";
    const char *method = r->method != nullptr ? ap_escape_logitem(r->pool, r->method) : "-";
    ModvlaaLogFunction log = row.line == LineKind::kRefusal ? warning : operator_notice;
    // A null reason falls back to the row's name: an expired session of user ann, client address
    // unknown, gives "Refused: - GET /a - expired (user ann)".
    log(config, "%s: %s %s %s - %s%s", row.heading, client, method, loggable_uri(r, config),
        reason != nullptr ? reason : row.name, user);
}

// True when a request this one was made from has a decision already.
bool chain_has_decision(const request_rec *r) {
    // The walk starts at the parent or the redirected request, not at r itself, whose own note is
    // already set when record_decision() calls this.
    for (const request_rec *earlier = r->main != nullptr ? r->main : r->prev; earlier != nullptr;
         earlier = earlier->main != nullptr ? earlier->main : earlier->prev) {
        if (apr_table_get(earlier->notes, VLAA_DECISION_NOTE) != nullptr) return true;
    }
    return false;
}

}  // namespace

const char *decision_name(VlDecision decision) noexcept {
    const DecisionRow *row = find_row(decision);
    return row != nullptr ? row->name : nullptr;
}

void record_decision(request_rec *r, const modvlaa_config *config, VlDecision decision,
                     const char *reason) noexcept {
    const DecisionRow *row = find_row(decision);
    if (r == nullptr || row == nullptr) return;
    if (apr_table_get(r->notes, VLAA_DECISION_NOTE) != nullptr) return;
    // The names are static text: the note needs no copy.
    apr_table_setn(r->notes, VLAA_DECISION_NOTE, row->name);
    if (!chain_has_decision(r)) metrics_count_decision(r, static_cast<int>(decision));
    // Not tied to the count: a sub-request that is not counted again still gets its line.
    if (row->line != LineKind::kNone && config != nullptr) write_line(r, config, *row, reason);
}
