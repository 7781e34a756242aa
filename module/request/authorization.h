/* SPDX-License-Identifier: Apache-2.0 */
// authorization.h - the authorization provider `Require vl-attribute`: a
// rule on the session's attributes, compiled when the configuration is
// read, and the answer to a request its Require rules refused.
#ifndef VLAA_REQUEST_AUTHORIZATION_H
#define VLAA_REQUEST_AUTHORIZATION_H

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <ap_regex.h>
#include <apr_pools.h>
#include <mod_auth.h>

// The provider's name in a Require line.
#define VLAA_ATTRIBUTE_PROVIDER_NAME "vl-attribute"
// Request note: the last `Require vl-attribute` rule evaluated for the
// request and its outcome, for the log line of a refusal.
#define VLAA_NOTE_ATTRIBUTE_RULE "vl-attribute-rule"

// One `Require vl-attribute` line: NAME VALUE [VALUE ...] (one of the
// values, compared exactly) or NAME~REGEX (a regular expression, compiled
// without flags, that one of the values matches).
struct vl_attribute_rule {
    const char *name;
    const char *const *values;  // value_count texts; null in the regex form
    int value_count;
    ap_regex_t *pattern;  // null in the value form
};

// Parses the arguments of a Require line (the text after the provider's
// name; words as the host's configuration syntax splits and unquotes them)
// into *rule, from `pool`. Null on success, else the message that refuses
// the line.
const char *parse_vl_attribute_rule(apr_pool_t *pool, const char *arguments,
                                    const vl_attribute_rule **rule) noexcept;

// True when one of the values of the rule's attribute in the payload (every
// line of the name, trimmed, unquoted and unescaped) passes the rule.
bool vl_attribute_rule_matches(const vl_attribute_rule &rule, const char *payload) noexcept;

// The provider the hook registration hands to the host.
extern const authz_provider vl_attribute_provider;

// The hooks that answer a refusal of the Require rules.
extern "C" {
void modvlaa_insert_error_filter(request_rec *r) noexcept;
int modvlaa_log_refusal(request_rec *r) noexcept;
}

#endif  // VLAA_REQUEST_AUTHORIZATION_H
