// SPDX-License-Identifier: Apache-2.0
// authorization.cpp - `Require vl-attribute`: its parsing when the
// configuration is read, its check against the session's payload, and the
// agent's answer (error page and one log line) when the Require rules of a
// `AuthType Velmora` scope refuse the authenticated user.
#include "authorization.h"

#include <ap_regex.h>
#include <apr_strings.h>
#include <http_core.h>
#include <http_protocol.h>
#include <mod_core.h>

#include <cstring>

#include "../agent.h"
#include "decision.h"
#include "page_headers.h"
#include "pages.h"
#include "session_state.h"

// Request note: the last `Require vl-attribute` rule evaluated for the
// request and its outcome, for the log line of a refusal.
#define VLAA_NOTE_ATTRIBUTE_RULE "vl-attribute-rule"

namespace {

// One `Require vl-attribute` line: NAME VALUE [VALUE ...] (one of the
// values, compared exactly) or NAME~REGEX (a regular expression, compiled
// without flags, that one of the values matches).
struct VlAttributeRule {
    const char *name;
    const char *const *values;  // value_count texts; null in the regex form
    int value_count;
    ap_regex_t *pattern;  // null in the value form
};

constexpr char kRefusalMessage[] = "You are not allowed to access the requested resource.";

// ---- Parsing ---------------------------------------------------------------------

const char *refuse_missing_name(apr_pool_t *pool) {
    return apr_psprintf(pool,
                        "Require %s needs an attribute name: Require %s NAME VALUE [VALUE ...] "
                        "or Require %s NAME~REGEX",
                        VLAA_ATTRIBUTE_PROVIDER_NAME, VLAA_ATTRIBUTE_PROVIDER_NAME,
                        VLAA_ATTRIBUTE_PROVIDER_NAME);
}

// NAME~REGEX: the whole first word; nothing may follow it.
const char *parse_pattern_form(apr_pool_t *pool, const char *word, const char *tilde,
                               const char *rest, VlAttributeRule *rule) {
    if (tilde == word) return refuse_missing_name(pool);
    rule->name = apr_pstrmemdup(pool, word, static_cast<apr_size_t>(tilde - word));
    const char *expression = tilde + 1;
    if (*expression == '\0') {
        return apr_psprintf(pool, "Require %s %s: the regular expression after '~' is empty",
                            VLAA_ATTRIBUTE_PROVIDER_NAME, word);
    }
    if (*rest != '\0') {
        return apr_psprintf(pool,
                            "Require %s %s: a regular expression takes no further values (\"%s\")",
                            VLAA_ATTRIBUTE_PROVIDER_NAME, word, rest);
    }
    rule->pattern = ap_pregcomp(pool, expression, 0);
    if (rule->pattern == nullptr) {
        return apr_psprintf(pool,
                            "Require %s %s: the regular expression \"%s\" of attribute \"%s\" "
                            "does not compile",
                            VLAA_ATTRIBUTE_PROVIDER_NAME, word, expression, rule->name);
    }
    return nullptr;
}

// NAME VALUE [VALUE ...]
const char *parse_value_form(apr_pool_t *pool, const char *word, const char *rest,
                             VlAttributeRule *rule) {
    rule->name = word;
    apr_array_header_t *values = apr_array_make(pool, 4, sizeof(const char *));
    while (*rest != '\0') {
        *static_cast<const char **>(apr_array_push(values)) = ap_getword_conf(pool, &rest);
    }
    if (values->nelts == 0) {
        return apr_psprintf(pool,
                            "Require %s %s: at least one value is needed (or %s~REGEX for a "
                            "regular expression)",
                            VLAA_ATTRIBUTE_PROVIDER_NAME, word, word);
    }
    rule->values = reinterpret_cast<const char *const *>(values->elts);
    rule->value_count = values->nelts;
    return nullptr;
}

// Parses the arguments of a Require line (the text after the provider's
// name; words as the host's configuration syntax splits and unquotes them)
// into *rule, from `pool`. Null on success, else the message that refuses
// the line.
const char *parse_vl_attribute_rule(apr_pool_t *pool, const char *arguments,
                                    const VlAttributeRule **rule) {
    *rule = nullptr;
    const char *rest = arguments != nullptr ? arguments : "";
    const char *word = ap_getword_conf(pool, &rest);
    if (*word == '\0') return refuse_missing_name(pool);
    auto *made = static_cast<VlAttributeRule *>(apr_pcalloc(pool, sizeof(VlAttributeRule)));
    const char *tilde = std::strchr(word, '~');
    const char *refusal = tilde != nullptr ? parse_pattern_form(pool, word, tilde, rest, made)
                                           : parse_value_form(pool, word, rest, made);
    if (refusal == nullptr) *rule = made;
    return refusal;
}

// ---- Checking ---------------------------------------------------------------------

bool value_passes(const VlAttributeRule &rule, const char *value) {
    if (rule.pattern != nullptr) return ap_regexec(rule.pattern, value, 0, nullptr, 0) == 0;
    for (int i = 0; i < rule.value_count; ++i) {
        if (std::strcmp(rule.values[i], value) == 0) return true;
    }
    return false;
}

// True when one of the values of the rule's attribute in the payload (every
// line of the name, trimmed, unquoted and unescaped) passes the rule.
bool vl_attribute_rule_matches(const VlAttributeRule &rule, const char *payload) {
    char **values =
        payload != nullptr ? zephyl_get_payload_values_array(payload, rule.name) : nullptr;
    if (values == nullptr) return false;
    bool matched = false;
    for (char **value = values; *value != nullptr && !matched; ++value) {
        matched = value_passes(rule, *value);
    }
    zephyl_free_values_array(values);
    return matched;
}

// The state of the request itself, or of the one it was made from.
const SessionState *session_for_authorization(const request_rec *r) {
    const SessionState *state = request_session_state(r);
    if (state != nullptr && state->granted) return state;
    return inherited_session_state(r);
}

authz_status check_vl_attribute(request_rec *r, const char *require_line,
                                const void *parsed) noexcept {
    // Without a user the host runs the authentication phase, then asks again.
    if (r->user == nullptr) return AUTHZ_DENIED_NO_USER;
    const modvlaa_config *config = modvlaa_server_config(r->server);
    const auto *rule = static_cast<const VlAttributeRule *>(parsed);
    if (rule == nullptr) return AUTHZ_GENERAL_ERROR;
    const SessionState *state = session_for_authorization(r);
    if (state == nullptr || state->payload == nullptr) {
        warning(config, "Require %s %s: the user \"%s\" has no session of the Apache Agent",
                VLAA_ATTRIBUTE_PROVIDER_NAME, require_line, r->user);
        return AUTHZ_DENIED;
    }
    const bool matched = vl_attribute_rule_matches(*rule, state->payload);
    apr_table_setn(r->notes, VLAA_NOTE_ATTRIBUTE_RULE,
                   apr_psprintf(r->pool, "Require %s %s (%s)", VLAA_ATTRIBUTE_PROVIDER_NAME,
                                require_line, matched ? "matched" : "not matched"));
    inform_prio(config, "Require %s %s: %s for the user \"%s\"", VLAA_ATTRIBUTE_PROVIDER_NAME,
                require_line, matched ? "matched" : "not matched", r->user);
    return matched ? AUTHZ_GRANTED : AUTHZ_DENIED;
}

const char *parse_vl_attribute_require_line(cmd_parms *cmd, const char *require_line,
                                            const void **parsed) noexcept {
    const VlAttributeRule *rule = nullptr;
    const char *refusal = parse_vl_attribute_rule(cmd->pool, require_line, &rule);
    *parsed = rule;
    return refusal;
}

// ---- Refusal -----------------------------------------------------------------------

// Refused by the Require rules once the agent had authenticated the user:
// the fixups hook, which marks a request authorized, never ran for it. The
// host answers such a refusal with 401 (403 under
// AuthzSendForbiddenOnFailure).
const SessionState *refused_session(const request_rec *r) {
    if (r->status != HTTP_UNAUTHORIZED && r->status != HTTP_FORBIDDEN) return nullptr;
    const SessionState *state = request_session_state(r);
    if (state == nullptr || !state->granted || state->authorized) return nullptr;
    return state;
}

}  // namespace

const authz_provider kVlAttributeProvider = {
    &check_vl_attribute,
    &parse_vl_attribute_require_line,
};

// A 401 would ask the browser for credentials of a scheme that does not
// exist here: the user is known and refused, which is a 403. The host has
// already chosen the page by the status it started with, so the page is
// set for that status: the site's own text for 403 when it has one (an
// ErrorDocument URL for 403 only works where the host itself answers 403),
// else the agent's error page.
extern "C" void modvlaa_insert_error_filter(request_rec *r) noexcept {
    if (refused_session(r) == nullptr) return;
    const int chosen = r->status;
    r->status = HTTP_FORBIDDEN;
    const char *site = ap_response_code_string(r, ap_index_of_response(HTTP_FORBIDDEN));
    if (site != nullptr && site[0] == '"') {
        if (chosen != HTTP_FORBIDDEN) ap_custom_response(r, chosen, site + 1);
        return;
    }
    const modvlaa_config *config = modvlaa_server_config(r->server);
    const char *page =
        fill_out_error_page_template(r, config, TITLE_ACCESS_DENIED, kRefusalMessage);
    if (page == nullptr) return;
    ap_custom_response(r, chosen, page);
    ap_add_output_filter(VLAA_PAGE_CHARSET_FILTER_NAME, nullptr, r, r->connection);
}

// Runs before the access log is written, so the log can show the decision.
extern "C" int modvlaa_log_refusal(request_rec *r) noexcept {
    if (refused_session(r) == nullptr) return DECLINED;
    const char *rule = apr_table_get(r->notes, VLAA_NOTE_ATTRIBUTE_RULE);
    record_decision(
        r, modvlaa_server_config(r->server), VlDecision::kDenied,
        rule != nullptr
            ? apr_pstrcat(r->pool, "refused by the Require rules, last rule of the agent: ", rule,
                          nullptr)
            : "refused by the Require rules");
    return DECLINED;
}
