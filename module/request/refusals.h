/* SPDX-License-Identifier: Apache-2.0 */
// refusals.h - every way the protected path refuses a request, as rows of
// one constant table (answer_refusal in responses.h answers them).
#ifndef VLAA_REQUEST_REFUSALS_H
#define VLAA_REQUEST_REFUSALS_H

#include "../agent.h"
#include "decision.h"
#include "metrics.h"

// Whether an answer also erases the session cookie (the `erase` arguments).
enum {
    kKeepSessionCookie = 0,
    kEraseSessionCookie = 1,
};

// How a refused request is answered.
enum class RefusalAnswer {
    // 302 to the login page.
    kLogin,
    // The token is unusable, which means no session: for a cookie's token
    // 302 to the login page, the cookie erased; for a hand-over's (query
    // string or posted form) the error page with status 400, since it came
    // straight from the login page and another redirect would go round.
    kUnusableToken,
    // The server's own fault: the error page with status 500.
    kServerFault,
};

struct Refusal {
    VlDecision decision;
    const char *reason;   // the operator line's few words
    const char *title;    // the error page's, when one is sent
    const char *message;  // the error page's, when one is sent
    RefusalAnswer answer;
    int erase;     // kEraseSessionCookie or kKeepSessionCookie (unusable tokens: erased)
    bool counted;  // a refused token, counted in the figures under `failure`
    TokenFailure failure;
};

// The rows, in the order a request meets them.
enum class Refused {
    kNoToken,
    kNotAToken,
    // The token does not open, by the step that refused it.
    kUnsoundStructure,
    kMacMismatch,
    kCannotBeDecrypted,
    kCannotBeDecompressed,
    kPayloadTooLong,
    kOtherCipherSuite,
    kNoPayload,
    kNoCreationTime,
    kNotYetValid,
    kNoExpirationTime,
    kPastOverallLimit,
    kNoInactivityLimit,
    kPastInactivityLimit,
    kNoAttributeList,
    kNoUser,
    // The refresh of a valid session could not be done.
    kInactivityLimitNotUpdated,
    kCreationTimeNotUpdated,
    kNoHeaderTable,
    kNoRedirectUrl,
};

// The row of a refusal.
const Refusal &refusal_row(Refused which) noexcept;

#endif  // VLAA_REQUEST_REFUSALS_H
