// SPDX-License-Identifier: Apache-2.0
// validation.cpp - the checks a decoded token passes before its session is
// refreshed.  A session is valid at `now` exactly when
// not-before <= now + tolerance, now < renew-until and now < not-on-or-after.
#include "validation.h"

#include "../text.h"
#include "session_fields.h"

namespace {

const Refusal *refuse(Refused which) { return &refusal_row(which); }

// A creation time too far ahead: the clock of this server may be the one
// that is wrong, yet the token cannot be used now.
const Refusal *check_creation_time(const modvlaa_config *config, time_t not_before, time_t now) {
    if (now >= not_before) {
        inform_prio(config, "Session creation time is valid: %li sec ago",
                    static_cast<long>(now - not_before));
        return nullptr;
    }
    time_t limit = now + config->token_notbefore_tolerance;
    if (not_before > limit) {
        inform_prio(config,
                    "Session creation time exceeds current time with a configured not before "
                    "tolerance period (%i sec) for %li sec - invalidating session...",
                    config->token_notbefore_tolerance, static_cast<long>(not_before - limit));
        return refuse(Refused::kNotYetValid);
    }
    inform(config,
           "Session creation time exceeds current time for %li sec, though fits the configured "
           "\"not-before\" tolerance period of %i sec",
           static_cast<long>(not_before - now), config->token_notbefore_tolerance);
    return nullptr;
}

const Refusal *check_overall_limit(const modvlaa_config *config, time_t renew_until, time_t now) {
    if (now >= renew_until) {
        inform_prio(config, "Zephyl lifetime has exceeded %li sec ago, and cannot be renewed",
                    static_cast<long>(now - renew_until));
        return refuse(Refused::kPastOverallLimit);
    }
    inform_prio(config,
                "Zephyl overall session limit has not expired - time until expiration is %li sec",
                static_cast<long>(renew_until - now));
    return nullptr;
}

const Refusal *check_inactivity_limit(const modvlaa_config *config, time_t not_on_or_after,
                                      time_t now) {
    if (now >= not_on_or_after) {
        inform_prio(config,
                    "Zephyl inactivity limit had expired %li sec ago - invalidating session...",
                    static_cast<long>(now - not_on_or_after));
        return refuse(Refused::kPastInactivityLimit);
    }
    inform_prio(config,
                "Zephyl inactivity limit has not expired - time until expiration is %li sec",
                static_cast<long>(not_on_or_after - now));
    return nullptr;
}

// Without a prefix the exposed names are the bare attribute names, and the
// headers that imitate them are removed by the token's own list.
const Refusal *check_attribute_list(const modvlaa_config *config, const char *payload) {
    if (is_set(config->authn_prefix) ||
        zephyl_find_line(payload, SESSION_VL_ATTRIBUTE_LIST_FIELD) != nullptr)
        return nullptr;
    error(config,
          "The session attribute \"%s\" is not provided as an alternative to the non-configured "
          "authN prefix",
          SESSION_VL_ATTRIBUTE_LIST_FIELD);
    return refuse(Refused::kNoAttributeList);
}

// One time field: null with *value set, or the row for a field that is
// missing or not a time.
const Refusal *read_time(const SessionTime &field, Refused unreadable, time_t *value) {
    *value = field.value;
    return field.readable ? nullptr : refuse(unreadable);
}

}  // namespace

const Refusal *validate_token(const char *payload, const modvlaa_config *config, time_t now,
                              SessionTimes *times, SessionFields *fields_read) noexcept {
    SessionFields own;
    SessionFields &fields = fields_read != nullptr ? *fields_read : own;
    // The three times in one walk over the payload.
    read_session_fields(payload != nullptr && *payload != '\0' ? payload : nullptr, &fields);
    if (payload == nullptr || *payload == '\0') {
        inform_prio(config, "The zephyl does not contain a payload - invalidating session...");
        return refuse(Refused::kNoPayload);
    }
    SessionTimes read{};
    if (times == nullptr) times = &read;
    time_t &not_before = times->not_before;
    time_t &renew_until = times->renew_until;
    time_t &not_on_or_after = times->not_on_or_after;
    const Refusal *row = read_time(fields.not_before, Refused::kNoCreationTime, &not_before);
    if (row == nullptr) row = check_creation_time(config, not_before, now);
    if (row == nullptr)
        row = read_time(fields.renew_until, Refused::kNoExpirationTime, &renew_until);
    if (row == nullptr) row = check_overall_limit(config, renew_until, now);
    if (row == nullptr)
        row = read_time(fields.not_on_or_after, Refused::kNoInactivityLimit, &not_on_or_after);
    if (row == nullptr) row = check_inactivity_limit(config, not_on_or_after, now);
    if (row == nullptr) row = check_attribute_list(config, payload);
    if (row == nullptr) inform_prio(config, "Velmora session is valid");
    return row;
}

bool session_valid_at(const modvlaa_config *config, const zephyl_tokendata *tokendata, time_t now,
                      SessionTimes *times) noexcept {
    return tokendata->cipher_suite == config->cipher_suite_id &&
           validate_token(tokendata->payload_length > 0 ? tokendata->payload : nullptr, config, now,
                          times) == nullptr;
}
