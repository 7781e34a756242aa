// SPDX-License-Identifier: Apache-2.0
// The request-free pieces of request_text.h and .cpp: the "resume"
// parameter of a logout URL, the log-safe forms of the request line and
// headers, and the handshake test.
#include <gtest/gtest.h>

#include "module_fixture.h"
#include "request/request_text.h"

namespace {

class RequestTextTest : public ModuleFixture {};

TEST_F(RequestTextTest, ResumeParameter) {
    struct Row {
        const char *args;
        const char *expected;  // null: absent
    } rows[] = {
        {"a=1&resume=/back", "/back"},
        {"resume=/back&b=2", "/back"},
        {"resume= /back ", "/back"},
        {"resume=", nullptr},
        {"resume=  &x=1", nullptr},
        {"xresume=/back", nullptr},
        {"xresume=/a&resume=/b", "/b"},
        {"a=1& resume=/sp", "/sp"},  // white space after the '&' is skipped back over
        {" resume=/lead", nullptr},  // only white space before it: not a parameter
        {"resumex=1", nullptr},
        {"a=resume&resume=/c", "/c"},
        {"resume=%2Fenc", "%2Fenc"},            // not URL-decoded
        {"resume=\v\f/ws\r\n", "/ws"},          // all six white-space characters count
        {"resume=\xa0/nb\xa0", "\xa0/nb\xa0"},  // a byte above 0x7f never does
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Row &row : rows) {
        char *value = find_resume_parameter(pool_, config_, row.args);
        if (row.expected == nullptr) {
            EXPECT_EQ(value, nullptr) << (row.args ? row.args : "(null)");
        } else {
            ASSERT_NE(value, nullptr) << row.args;
            EXPECT_STREQ(value, row.expected) << row.args;
        }
    }
}

TEST_F(RequestTextTest, ResumeMessages) {
    config_->verbose_level = 4;
    find_resume_parameter(pool_, config_, nullptr);
    EXPECT_TRUE(logsink::has("There are no query parameters in the request"));
    find_resume_parameter(pool_, config_, "resume=&x");
    EXPECT_TRUE(logsink::has("Value of query parameter \"resume\" is empty - rejecting..."));
    find_resume_parameter(pool_, config_, "a=b");
    EXPECT_TRUE(logsink::has("Query parameter \"resume\" has not been found"));
}

TEST_F(RequestTextTest, TokenValuesAreLeftOutOfLoggedText) {
    struct Row {
        const char *text;
        const char *expected;
    } rows[] = {
        {"GET /p?VLSESSION=WlBIabc&x=1 HTTP/1.1", "GET /p?VLSESSION=&x=1 HTTP/1.1"},
        {"GET /p?a=1&VLSESSION=WlBIabc HTTP/1.1", "GET /p?a=1&VLSESSION= HTTP/1.1"},
        {"a=b; VLSESSION=WlBIabc; c=d", "a=b; VLSESSION=; c=d"},
        {"VLSESSION=  WlBIabc ;x", "VLSESSION= ;x"},
        {"VLSESSION=one, VLSESSION=two", "VLSESSION=, VLSESSION="},
        {"xVLSESSION=tok", "xVLSESSION="},
        {"VLSESSION no value", "VLSESSION no value"},
        {"nothing here", "nothing here"},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(redact_token_values(pool_, row.text, "VLSESSION"), row.expected) << row.text;
    }
    EXPECT_EQ(redact_token_values(pool_, nullptr, "VLSESSION"), nullptr);
    const char *text = "VLSESSION=x";
    EXPECT_EQ(redact_token_values(pool_, text, nullptr), text);
}

// Discovery passes over "SESS" in "SESSESS=" and takes the token of the
// second "SESS="; the value run of the first match must not swallow it.
TEST_F(RequestTextTest, TokenAfterAnOverlappingNameIsLeftOut) {
    struct Row {
        const char *text;
        const char *expected;
    } rows[] = {
        {"SESSESS=SESS= WlBIabc", "SESSESS=SESS="},
        {"SESSESS=SESS=\tWlBIabc; x=1", "SESSESS=SESS=; x=1"},
        {"SESS=aSESS=WlBIabc", "SESS=SESS="},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(redact_token_values(pool_, row.text, "SESS"), row.expected) << row.text;
    }
}

TEST_F(RequestTextTest, TokenValuesCanBeMasked) {
    struct Row {
        const char *text;
        const char *name;
        const char *mask;
        const char *expected;
    } rows[] = {
        {"a=b; VLSESSION=WlBIabc; c=d", "VLSESSION", "(hidden)", "a=b; VLSESSION=(hidden); c=d"},
        {"VLSESSION=", "VLSESSION", "(hidden)", "VLSESSION=(hidden)"},
        {"VLSESSION=one, VLSESSION=two", "VLSESSION", "*", "VLSESSION=*, VLSESSION=*"},
        {"nothing here", "VLSESSION", "*", "nothing here"},
        // As many values as the text has room for, each masked at length.
        {"SESS=SESS=SESS=", "SESS", "0123456789", "SESS=0123456789SESS=0123456789SESS=0123456789"},
        {"SESS=aSESS=WlBIabc", "SESS", "", "SESS=SESS="},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(mask_token_values(pool_, row.text, row.name, row.mask), row.expected)
            << row.text;
    }
}

TEST_F(RequestTextTest, HeaderValuesToShow) {
    EXPECT_STREQ(header_value_to_show(pool_, "Proxy-Authorization", "Basic eA==", "S", "?"),
                 "Basic (credentials left out)");
    EXPECT_STREQ(header_value_to_show(pool_, "Cookie", "S=t; x=1", "S", "?"), "S=?; x=1");
    EXPECT_STREQ(header_value_to_show(pool_, "Cookie", "S=t; x=1", nullptr, "?"), "S=t; x=1");
}

TEST_F(RequestTextTest, CredentialsAreLeftOut) {
    EXPECT_STREQ(redact_credentials(pool_, "Basic dXNlcjpwYXNz"), "Basic (credentials left out)");
    EXPECT_STREQ(redact_credentials(pool_, "opaque"), "(credentials left out)");
}

// The host refuses such a request line before any module sees it, so the
// check that the handler and the fixups hook share is driven here.
TEST(HandshakeOnPlainPort, OnlyAnUnknownMethodHoldingByteOneOrThree) {
    struct Row {
        int method_number;
        const char *method;
        bool expected;
    } rows[] = {
        {M_INVALID, "\x16\x03\x01\x02", true},
        {M_INVALID, "AB\x01", true},
        {M_INVALID, "BREW", false},
        {M_INVALID, "\x16\x02", false},
        {M_GET, "GE\x03T", false},  // a known method is not looked at
        {M_POST, "\x01", false},
    };
    for (const Row &row : rows) {
        request_rec r{};
        r.method_number = row.method_number;
        r.method = row.method;
        EXPECT_EQ(is_tls_handshake_on_plain_port(&r), row.expected) << row.method_number;
    }
}

}  // namespace
