/* SPDX-License-Identifier: Apache-2.0 */
// verify.h - checking the whole configuration record at start-up and
// deriving the URL-safe form of the cookie name.
#ifndef VLAA_VERIFY_H
#define VLAA_VERIFY_H

#include <cstddef>

#include "agent.h"

// Runs every check, logging each problem, fills in the agent property
// fields left unset from the directive values and nulls empty optional
// URLs. 0 when the configuration may run, a positive count of failed
// checks otherwise, -1 for a null record.
int verify_and_refine_configuration_parameters(modvlaa_config *config);

// Suite 0 carries no key: its "MAC" is a SHA-1 anyone can compute, so a
// file of that suite is refused unless VelmoraAllowUnprotectedTokens is on.
// `file` names the file ("the Velmora Agent configuration file"), `path`
// where it is. 0 when the suite may run, -1 after logging why not.
int check_keyed_cipher_suite(const modvlaa_config *config, int suite, const char *file,
                             const char *path);

// The syntax check of the login page URL (text of the given length).
// 0 when it passes, -1 after logging why it does not.
int check_login_page_url_syntax(const modvlaa_config *config, const char *url, size_t length);

// The version check behind password obfuscation: 0 when the library
// version text (may be null) is "Zephyl/M.m.p" with M.m of 1.3 or later,
// -1 after logging why not.
int check_obfuscation_library_version(const modvlaa_config *config, const char *version);

// Sets urlsafe_cookie_name (and its length) from cookie_name: unchanged
// when every byte is a letter, a digit or one of "*-.@_", otherwise with
// each other byte written as %XX. 0, or -1 when the pool is exhausted.
int make_urlsafe_cookie_name(modvlaa_config *config, apr_pool_t *pool);

#endif  // VLAA_VERIFY_H
