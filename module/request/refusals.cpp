// SPDX-License-Identifier: Apache-2.0
// refusals.cpp - the refusal table.
#include "refusals.h"

namespace {

constexpr char kInvalidToken[] = "The session token is not valid.";
constexpr char kExpiredToken[] = "The session token has expired.";

// A token that does not open, counted by the step that refused it.
constexpr refusal kUnopened(token_failure failure) {
    return {vl_decision::invalid,
            "token cannot be opened",
            TITLE_RUNTIME_ERROR,
            kInvalidToken,
            refusal_answer::unusable_token,
            ERASE_SESSION_COOKIE,
            true,
            failure};
}

// The refresh of a valid session stopped by the server's own fault.
constexpr refusal kNotRefreshed(const char *reason, const char *message, int erase) {
    return {vl_decision::invalid,
            reason,
            TITLE_RUNTIME_ERROR,
            message,
            refusal_answer::server_fault,
            erase,
            false,
            token_failure::session_fields};
}

struct refusal_entry {
    refused which;
    refusal row;
};

constexpr refusal_entry kRefusals[] = {
    {refused::no_token,
     {vl_decision::login, "no session token", nullptr, nullptr, refusal_answer::login,
      KEEP_SESSION_COOKIE, false, token_failure::structure}},
    {refused::not_a_token,
     {vl_decision::invalid, "not a session token", TITLE_RUNTIME_ERROR, kInvalidToken,
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::structure}},
    {refused::unsound_structure, kUnopened(token_failure::structure)},
    {refused::mac_mismatch, kUnopened(token_failure::mac)},
    {refused::cannot_be_decrypted, kUnopened(token_failure::cipher)},
    {refused::cannot_be_decompressed, kUnopened(token_failure::decompression)},
    {refused::payload_too_long, kUnopened(token_failure::decompression_limit)},
    {refused::other_cipher_suite,
     {vl_decision::invalid, "token of another cipher suite", TITLE_CONFIGURATION_ERROR,
      kInvalidToken, refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true,
      token_failure::suite}},
    {refused::no_payload,
     {vl_decision::invalid, "token without payload", TITLE_RUNTIME_ERROR, kInvalidToken,
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::session_fields}},
    {refused::no_creation_time,
     {vl_decision::invalid, "no valid not-before in the token", TITLE_RUNTIME_ERROR,
      "Cannot get the session creation time - session is not valid.",
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::session_fields}},
    {refused::not_yet_valid,
     {vl_decision::invalid, "session not yet valid", TITLE_RUNTIME_ERROR,
      "Session is not yet valid. Session creation time exceeds current time by more than the "
      "configured \"not-before tolerance\" period.",
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::not_yet_valid}},
    {refused::no_expiration_time,
     {vl_decision::invalid, "no valid renew-until in the token", TITLE_RUNTIME_ERROR,
      "Cannot get the session expiration time - session is not valid.",
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::session_fields}},
    {refused::past_overall_limit,
     {vl_decision::expired, "session past its overall limit", TITLE_RUNTIME_ERROR, kExpiredToken,
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::expired}},
    {refused::no_inactivity_limit,
     {vl_decision::invalid, "no valid not-on-or-after in the token", TITLE_RUNTIME_ERROR,
      "Cannot get the session inactivity limit - session is not valid.",
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::session_fields}},
    {refused::past_inactivity_limit,
     {vl_decision::expired, "session past its inactivity limit", TITLE_RUNTIME_ERROR, kExpiredToken,
      refusal_answer::unusable_token, ERASE_SESSION_COOKIE, true, token_failure::expired}},
    // A token opened under the agent's key came from the identity server:
    // what it lacks is a fault of the servers' configuration.
    {refused::no_attribute_list,
     {vl_decision::invalid, "no vl_attribute_list in the token", TITLE_CONFIGURATION_ERROR,
      "AuthnPrefix is not set, and session attribute vl_attribute_list is not set in the token. "
      "Session is not valid.",
      refusal_answer::server_fault, ERASE_SESSION_COOKIE, true, token_failure::session_fields}},
    {refused::no_user,
     {vl_decision::invalid, "session without a user", TITLE_RUNTIME_ERROR,
      "The session does not name a user.", refusal_answer::server_fault, KEEP_SESSION_COOKIE, false,
      token_failure::session_fields}},
    {refused::inactivity_limit_not_updated,
     kNotRefreshed("inactivity limit not updated",
                   "Cannot update the inactivity limit for the session.", ERASE_SESSION_COOKIE)},
    {refused::creation_time_not_updated,
     kNotRefreshed("creation time not updated", "Cannot update the session creation time.",
                   ERASE_SESSION_COOKIE)},
    {refused::no_header_table,
     kNotRefreshed("no table for the session headers",
                   "Cannot allocate table to collect the session attributes which will be added "
                   "to the request headers - out of APR request pool.",
                   KEEP_SESSION_COOKIE)},
    {refused::no_redirect_url,
     kNotRefreshed("no URL to redirect the posted token to",
                   "Cannot enforce redirection of the POST request, containing the session token - "
                   "out of APR request pool.",
                   ERASE_SESSION_COOKIE)},
};

// Each refusal has its row, in the order of the refusals: the row is found
// by its index.
constexpr bool rows_in_order() {
    constexpr int count = static_cast<int>(sizeof kRefusals / sizeof kRefusals[0]);
    if (count != static_cast<int>(refused::no_redirect_url) + 1) return false;
    for (int i = 0; i < count; ++i)
        if (kRefusals[i].which != static_cast<refused>(i)) return false;
    return true;
}
static_assert(rows_in_order(), "a refusal without its row, or a row out of order");

}  // namespace

const refusal &refusal_row(refused which) noexcept {
    return kRefusals[static_cast<int>(which)].row;
}
