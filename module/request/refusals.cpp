// SPDX-License-Identifier: Apache-2.0
// refusals.cpp - the refusal table.
#include "refusals.h"

namespace {

constexpr char kInvalidToken[] = "The session token is not valid.";
constexpr char kExpiredToken[] = "The session token has expired.";

// A token that does not open, counted by the step that refused it.
constexpr Refusal kUnopened(TokenFailure failure) {
    return {VlDecision::kInvalid,
            "token cannot be opened",
            TITLE_RUNTIME_ERROR,
            kInvalidToken,
            RefusalAnswer::kUnusableToken,
            kEraseSessionCookie,
            true,
            failure};
}

// The refresh of a valid session stopped by the server's own fault.
constexpr Refusal kNotRefreshed(const char *reason, const char *message, int erase) {
    return {VlDecision::kInvalid,
            reason,
            TITLE_RUNTIME_ERROR,
            message,
            RefusalAnswer::kServerFault,
            erase,
            false,
            TokenFailure::kSessionFields};
}

struct RefusalEntry {
    Refused which;
    Refusal row;
};

constexpr RefusalEntry kRefusals[] = {
    {Refused::kNoToken,
     {VlDecision::kLogin, "no session token", nullptr, nullptr, RefusalAnswer::kLogin,
      kKeepSessionCookie, false, TokenFailure::kStructure}},
    {Refused::kNotAToken,
     {VlDecision::kInvalid, "not a session token", TITLE_RUNTIME_ERROR, kInvalidToken,
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kStructure}},
    {Refused::kUnsoundStructure, kUnopened(TokenFailure::kStructure)},
    {Refused::kMacMismatch, kUnopened(TokenFailure::kMac)},
    {Refused::kCannotBeDecrypted, kUnopened(TokenFailure::kCipher)},
    {Refused::kCannotBeDecompressed, kUnopened(TokenFailure::kDecompression)},
    {Refused::kPayloadTooLong, kUnopened(TokenFailure::kDecompressionLimit)},
    {Refused::kOtherCipherSuite,
     {VlDecision::kInvalid, "token of another cipher suite", TITLE_CONFIGURATION_ERROR,
      kInvalidToken, RefusalAnswer::kUnusableToken, kEraseSessionCookie, true,
      TokenFailure::kSuite}},
    {Refused::kNoPayload,
     {VlDecision::kInvalid, "token without payload", TITLE_RUNTIME_ERROR, kInvalidToken,
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kSessionFields}},
    {Refused::kNoCreationTime,
     {VlDecision::kInvalid, "no valid not-before in the token", TITLE_RUNTIME_ERROR,
      "Cannot get the session creation time - session is not valid.", RefusalAnswer::kUnusableToken,
      kEraseSessionCookie, true, TokenFailure::kSessionFields}},
    {Refused::kNotYetValid,
     {VlDecision::kInvalid, "session not yet valid", TITLE_RUNTIME_ERROR,
      "Session is not yet valid. Session creation time exceeds current time by more than the "
      "configured \"not-before tolerance\" period.",
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kNotYetValid}},
    {Refused::kNoExpirationTime,
     {VlDecision::kInvalid, "no valid renew-until in the token", TITLE_RUNTIME_ERROR,
      "Cannot get the session expiration time - session is not valid.",
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kSessionFields}},
    {Refused::kPastOverallLimit,
     {VlDecision::kExpired, "session past its overall limit", TITLE_RUNTIME_ERROR, kExpiredToken,
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kExpired}},
    {Refused::kNoInactivityLimit,
     {VlDecision::kInvalid, "no valid not-on-or-after in the token", TITLE_RUNTIME_ERROR,
      "Cannot get the session inactivity limit - session is not valid.",
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kSessionFields}},
    {Refused::kPastInactivityLimit,
     {VlDecision::kExpired, "session past its inactivity limit", TITLE_RUNTIME_ERROR, kExpiredToken,
      RefusalAnswer::kUnusableToken, kEraseSessionCookie, true, TokenFailure::kExpired}},
    // A token opened under the agent's key came from the identity server:
    // what it lacks is a fault of the servers' configuration.
    {Refused::kNoAttributeList,
     {VlDecision::kInvalid, "no vl_attribute_list in the token", TITLE_CONFIGURATION_ERROR,
      "AuthnPrefix is not set, and session attribute vl_attribute_list is not set in the token. "
      "Session is not valid.",
      RefusalAnswer::kServerFault, kEraseSessionCookie, true, TokenFailure::kSessionFields}},
    {Refused::kNoUser,
     {VlDecision::kInvalid, "session without a user", TITLE_RUNTIME_ERROR,
      "The session does not name a user.", RefusalAnswer::kServerFault, kKeepSessionCookie, false,
      TokenFailure::kSessionFields}},
    {Refused::kInactivityLimitNotUpdated,
     kNotRefreshed("inactivity limit not updated",
                   "Cannot update the inactivity limit for the session.", kEraseSessionCookie)},
    {Refused::kCreationTimeNotUpdated,
     kNotRefreshed("creation time not updated", "Cannot update the session creation time.",
                   kEraseSessionCookie)},
    {Refused::kNoHeaderTable,
     kNotRefreshed("no table for the session headers",
                   "Cannot allocate table to collect the session attributes which will be added "
                   "to the request headers - out of APR request pool.",
                   kKeepSessionCookie)},
    {Refused::kNoRedirectUrl,
     kNotRefreshed("no URL to redirect the posted token to",
                   "Cannot enforce redirection of the POST request, containing the session token - "
                   "out of APR request pool.",
                   kEraseSessionCookie)},
};

// Each refusal has its row, in the order of the refusals: the row is found
// by its index.
constexpr bool rows_in_order() {
    constexpr int kCount = static_cast<int>(sizeof kRefusals / sizeof kRefusals[0]);
    if (kCount != static_cast<int>(Refused::kNoRedirectUrl) + 1) return false;
    for (int i = 0; i < kCount; ++i)
        if (kRefusals[i].which != static_cast<Refused>(i)) return false;
    return true;
}
static_assert(rows_in_order(), "a refusal without its row, or a row out of order");

}  // namespace

const Refusal &refusal_row(Refused which) noexcept {
    return kRefusals[static_cast<int>(which)].row;
}
