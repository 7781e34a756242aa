// SPDX-License-Identifier: Apache-2.0
// Session validation as a function of the payload, the record and the time:
// the row each failure is refused with, in the order of the checks, and the
// limits' edges, without a request or a server.
#include <ctime>
#include <string>

#include "module_fixture.h"
#include "request/validation.h"

namespace {

// A fixed instant that validate_token receives as the current time, so the edges below can be hit
// to the second whatever the machine's clock says.
constexpr time_t kNow = 1700000000;  // 2023-11-14T22:13:20Z

// Writes kNow plus offset seconds as UTC text in the form the payload lines carry: utc(0) gives
// 2023-11-14T22:13:20Z and utc(61) gives 2023-11-14T22:14:21Z. gmtime_r is needed because the Z in
// the format is a literal: broken-down local time would be labelled UTC all the same and shift the
// limits.
std::string utc(time_t offset) {
    const time_t at = kNow + offset;
    struct tm parts;
    gmtime_r(&at, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// A payload with the three times as written (a null text leaves the line out).
std::string payload(const std::string *not_before, const std::string *renew_until,
                    const std::string *not_on_or_after, bool attribute_list = true) {
    std::string text = "subject=alice\n";
    if (not_before) text += "not-before=" + *not_before + "\n";
    if (renew_until) text += "renew-until=" + *renew_until + "\n";
    if (not_on_or_after) text += "not-on-or-after=" + *not_on_or_after + "\n";
    if (attribute_list) text += "vl_attribute_list=subject\n";
    return text;
}

// Fixes the two settings the cases lean on: a tolerance of 60 seconds for a creation time in the
// future, and an authn prefix, which one test takes away again to make the attribute list a
// requirement.
class ValidationTest : public ModuleFixture {
  protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        config_->token_notbefore_tolerance = 60;
        config_->authn_prefix = "VL_AUTH_";
        // Drops whatever the set-up logged, so that the later look-ups and the count of error
        // lines see only what validation wrote.
        logsink::clear();
    }

    // Gives the address of the row, because validate_token answers with a pointer: null for a
    // valid session, otherwise the row of the refusal. The tests compare identity, not content, so
    // refusal_row has to return the same object for the same reason.
    const Refusal *row(Refused which) { return &refusal_row(which); }
};

TEST_F(ValidationTest, EachFailureHasItsRowInTheOrderOfTheChecks) {
    const std::string past = utc(-10), later = utc(100), soon = utc(50), not_a_time = "soon";
    // The edges differ in kind. With the tolerance of 60, a not-before of kNow + 60 still passes
    // and kNow + 61 is refused. For renew-until and not-on-or-after, a limit equal to kNow is
    // already past and kNow + 1 is still good.
    const std::string edge_tolerance = utc(60), beyond_tolerance = utc(61), now = utc(0),
                      next = utc(1);
    const struct {
        const char *name;
        std::string text;
        const Refusal *expected;
    } cases[] = {
        {"valid", payload(&past, &later, &soon), nullptr},
        {"empty payload", "", row(Refused::kNoPayload)},
        {"no not-before", payload(nullptr, &later, &soon), row(Refused::kNoCreationTime)},
        {"not-before not a time", payload(&not_a_time, &later, &soon),
         row(Refused::kNoCreationTime)},
        {"not-before at the tolerance", payload(&edge_tolerance, &later, &soon), nullptr},
        {"not-before beyond it", payload(&beyond_tolerance, &later, &soon),
         row(Refused::kNotYetValid)},
        {"not-before now", payload(&now, &later, &soon), nullptr},
        {"no renew-until", payload(&past, nullptr, &soon), row(Refused::kNoExpirationTime)},
        {"renew-until now", payload(&past, &now, &soon), row(Refused::kPastOverallLimit)},
        {"renew-until next second", payload(&past, &next, &soon), nullptr},
        {"no not-on-or-after", payload(&past, &later, nullptr), row(Refused::kNoInactivityLimit)},
        {"not-on-or-after now", payload(&past, &later, &now), row(Refused::kPastInactivityLimit)},
        {"not-on-or-after next second", payload(&past, &later, &next), nullptr},
        // The first failing check answers.
        {"future and expired", payload(&beyond_tolerance, &now, &now), row(Refused::kNotYetValid)},
        {"expired overall, no inactivity limit", payload(&past, &now, nullptr),
         row(Refused::kPastOverallLimit)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_token(c.text.c_str(), config_, kNow), c.expected);
    }
    // A null pointer is refused with the same row as an empty text.
    EXPECT_EQ(validate_token(nullptr, config_, kNow), row(Refused::kNoPayload));
}

TEST_F(ValidationTest, WithoutAPrefixTheAttributeListIsRequired) {
    const std::string past = utc(-10), later = utc(100);
    // Undoes the prefix from SetUp; the same payload then passes or fails by its vl_attribute_list
    // line alone.
    config_->authn_prefix = nullptr;
    EXPECT_EQ(validate_token(payload(&past, &later, &later).c_str(), config_, kNow), nullptr);
    EXPECT_EQ(validate_token(payload(&past, &later, &later, false).c_str(), config_, kNow),
              row(Refused::kNoAttributeList));
    // A token without the list is the servers' fault, not the client's.
    EXPECT_EQ(row(Refused::kNoAttributeList)->answer, RefusalAnswer::kServerFault);
    EXPECT_TRUE(logsink::has(
        "The session attribute \"vl_attribute_list\" is not provided as an alternative to the "
        "non-configured authN prefix",
        APLOG_ERR));
}

TEST_F(ValidationTest, TimesAndLogLines) {
    const std::string past = utc(-10), later = utc(100), soon = utc(50), beyond = utc(61);
    config_->verbose_level = 2;
    // Zeroed first, so the values compared below can only come from the call.
    SessionTimes times{};
    // An assertion that stops the test, as the times mean nothing for a payload that was refused.
    ASSERT_EQ(validate_token(payload(&past, &later, &soon).c_str(), config_, kNow, &times),
              nullptr);
    EXPECT_EQ(times.not_before, kNow - 10);
    EXPECT_EQ(times.renew_until, kNow + 100);
    EXPECT_EQ(times.not_on_or_after, kNow + 50);
    EXPECT_TRUE(logsink::has("Session creation time is valid: 10 sec ago", APLOG_INFO));
    EXPECT_TRUE(logsink::has("Velmora session is valid", APLOG_INFO));
    // A token refused for its times is the client's: nothing at error level.
    logsink::clear();
    // The creation time lies 61 seconds ahead; less the tolerance of 60, that leaves the 1 second
    // named in the message.
    EXPECT_NE(validate_token(payload(&beyond, &later, &soon).c_str(), config_, kNow), nullptr);
    EXPECT_TRUE(
        logsink::has("Session creation time exceeds current time with a configured not "
                     "before tolerance period (60 sec) for 1 sec - invalidating session...",
                     APLOG_INFO));
    EXPECT_EQ(logsink::count(APLOG_ERR), 0);
}

// Every row of a token the client brought erases the cookie and sends to
// login from a cookie; none of them is a server fault.
TEST_F(ValidationTest, TokenRowsAreNoServerFaults) {
    // kNoAttributeList is left out because its answer is a server fault, and kNoToken because it
    // has a different answer and erases nothing; both are checked elsewhere.
    for (Refused which :
         {Refused::kNotAToken, Refused::kUnsoundStructure, Refused::kMacMismatch,
          Refused::kCannotBeDecrypted, Refused::kCannotBeDecompressed, Refused::kPayloadTooLong,
          Refused::kOtherCipherSuite, Refused::kNoPayload, Refused::kNoCreationTime,
          Refused::kNotYetValid, Refused::kNoExpirationTime, Refused::kPastOverallLimit,
          Refused::kNoInactivityLimit, Refused::kPastInactivityLimit}) {
        // The number of the enumerator tells which round of the loop failed.
        SCOPED_TRACE(static_cast<int>(which));
        EXPECT_EQ(row(which)->answer, RefusalAnswer::kUnusableToken);
        EXPECT_EQ(row(which)->erase, 1);
        EXPECT_NE(row(which)->message, nullptr);
    }
    // Without a token there is no cookie to erase, so this row goes straight to login.
    EXPECT_EQ(row(Refused::kNoToken)->answer, RefusalAnswer::kLogin);
    EXPECT_EQ(row(Refused::kNoToken)->erase, 0);
}

}  // namespace
