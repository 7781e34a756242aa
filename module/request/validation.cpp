// validation.cpp - the checks a decoded token passes before its session is
// refreshed.  A session is valid at `now` exactly when
// not-before <= now + tolerance, now < renew-until and now < not-on-or-after.
#include "validation.h"

#include <ctime>

#include "decision.h"
#include "metrics.h"
#include "responses.h"

namespace {

constexpr int kSessionValid = HTTP_OK;

int expire(request_rec *r, const modvlaa_config *config, const char *reason) {
    metrics_count_token_failure(token_failure::expired);
    record_decision(r, config, vl_decision::expired, reason);
    return redirect_to_login_page(r, config, ERASE_SESSION_COOKIE);
}

bool has_payload(const zephyl_tokendata *tokendata) {
    return tokendata != nullptr && tokendata->payload != nullptr && tokendata->payload_length != 0;
}

// A creation time too far ahead keeps the cookie: the clock of this server
// may be the one that is wrong, and the token may become valid shortly.
int refuse_future_session(request_rec *r, const modvlaa_config *config) {
    metrics_count_token_failure(token_failure::not_yet_valid);
    record_decision(r, config, vl_decision::invalid, "session not yet valid");
    return answer_with_error_response(
        r, config, TITLE_RUNTIME_ERROR,
        "Session is not yet valid. Session creation time exceeds current time by more than the "
        "configured \"not-before tolerance\" period.",
        KEEP_SESSION_COOKIE);
}

// A session without a field the checks need.
int refuse_missing_field(request_rec *r, const modvlaa_config *config, const char *reason,
                         const char *message) {
    metrics_count_token_failure(token_failure::session_fields);
    return answer_invalid_session(r, config, reason, TITLE_RUNTIME_ERROR, message);
}

// kSessionValid when the creation time is acceptable at `now`.
int check_creation_time(request_rec *r, const modvlaa_config *config, time_t not_before,
                        time_t now) {
    if (now >= not_before) {
        inform_prio(config, "Session creation time is valid: %li sec ago",
                    static_cast<long>(now - not_before));
        return kSessionValid;
    }
    time_t limit = now + config->token_notbefore_tolerance;
    if (not_before > limit) {
        error(config,
              "Session creation time exceeds current time with a configured not before tolerance "
              "period (%i sec) for %li sec - invalidating session...",
              config->token_notbefore_tolerance, static_cast<long>(not_before - limit));
        return refuse_future_session(r, config);
    }
    inform(config,
           "Session creation time exceeds current time for %li sec, though fits the configured "
           "\"not-before\" tolerance period of %i sec",
           static_cast<long>(not_before - now), config->token_notbefore_tolerance);
    return kSessionValid;
}

int check_overall_limit(request_rec *r, const modvlaa_config *config, time_t renew_until,
                        time_t now) {
    if (now >= renew_until) {
        inform_prio(config, "Zephyl lifetime has exceeded %li sec ago, and cannot be renewed",
                    static_cast<long>(now - renew_until));
        return expire(r, config, "session past its overall limit");
    }
    inform_prio(config,
                "Zephyl overall session limit has not expired - time until expiration is %li sec",
                static_cast<long>(renew_until - now));
    return kSessionValid;
}

int check_inactivity_limit(request_rec *r, const modvlaa_config *config, time_t not_on_or_after,
                           time_t now) {
    if (now >= not_on_or_after) {
        inform_prio(config,
                    "Zephyl inactivity limit had expired %li sec ago - invalidating session...",
                    static_cast<long>(now - not_on_or_after));
        return expire(r, config, "session past its inactivity limit");
    }
    inform_prio(config,
                "Zephyl inactivity limit has not expired - time until expiration is %li sec",
                static_cast<long>(not_on_or_after - now));
    inform_prio(config, "Velmora session is valid");
    return kSessionValid;
}

}  // namespace

int validate_token(request_rec *r, const modvlaa_config *config,
                   const zephyl_tokendata *tokendata) noexcept {
    if (!has_payload(tokendata)) {
        error(config, "The zephyl does not contain a payload - invalidating session...");
        return refuse_missing_field(r, config, "token without payload",
                                    "The session token is not valid.");
    }
    if (tokendata->cipher_suite != config->cipher_suite_id) {
        error(config,
              "Token's cipher suite %i does not match a configured suite ID %i - invalidating "
              "session...",
              static_cast<int>(tokendata->cipher_suite), config->cipher_suite_id);
        metrics_count_token_failure(token_failure::suite);
        return answer_invalid_session(r, config, "token of another cipher suite",
                                      TITLE_CONFIGURATION_ERROR, "The session token is not valid.");
    }
    const char *payload = tokendata->payload;

    time_t not_before = 0;
    if (zephyl_get_payload_time(payload, SESSION_CREATION_FIELD, &not_before) != 0) {
        return refuse_missing_field(r, config, "no valid not-before in the token",
                                    "Cannot get the session creation time - session is not valid.");
    }
    time_t now = time(nullptr);
    int status = check_creation_time(r, config, not_before, now);
    if (status != kSessionValid) return status;

    time_t renew_until = 0;
    if (zephyl_get_payload_time(payload, SESSION_EXPIRATION_FIELD, &renew_until) != 0) {
        return refuse_missing_field(
            r, config, "no valid renew-until in the token",
            "Cannot get the session expiration time - session is not valid.");
    }
    status = check_overall_limit(r, config, renew_until, now);
    if (status != kSessionValid) return status;

    time_t not_on_or_after = 0;
    if (zephyl_get_payload_time(payload, SESSION_INACTIVITY_LIMIT_FIELD, &not_on_or_after) != 0) {
        return refuse_missing_field(
            r, config, "no valid not-on-or-after in the token",
            "Cannot get the session inactivity limit - session is not valid.");
    }
    return check_inactivity_limit(r, config, not_on_or_after, now);
}

bool session_valid_at(const modvlaa_config *config, const zephyl_tokendata *tokendata, time_t now,
                      session_times *times) noexcept {
    if (!has_payload(tokendata) || tokendata->cipher_suite != config->cipher_suite_id) return false;
    const char *payload = tokendata->payload;
    if (zephyl_get_payload_time(payload, SESSION_CREATION_FIELD, &times->not_before) != 0 ||
        zephyl_get_payload_time(payload, SESSION_EXPIRATION_FIELD, &times->renew_until) != 0 ||
        zephyl_get_payload_time(payload, SESSION_INACTIVITY_LIMIT_FIELD, &times->not_on_or_after) !=
            0) {
        return false;
    }
    return times->not_before <= now + config->token_notbefore_tolerance &&
           now < times->renew_until && now < times->not_on_or_after;
}
