// SPDX-License-Identifier: Apache-2.0
// URL building pieces of the agent: base URL text, removal of the session
// token parameter, TargetResource escaping and path joining, on a real APR pool.
#include <apr_general.h>
#include <apr_pools.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "request/urls.h"
#include "url_pieces.h"

namespace {

// Exercises the functions that build and edit URL text, each called with a pool, apart from the
// default port check, which needs none. Every test gets its own root pool, so whatever a function
// allocates there lives until TearDown and no result is freed by hand. Most tests walk a table of
// inputs and expected text. The functions are tested one by one, without feeding one's result into
// the next.
class UrlTest : public ::testing::Test {
  protected:
    // APR has to be initialised before the first pool is created, and once for the whole suite is
    // enough.
    static void SetUpTestSuite() { apr_initialize(); }
    // A null parent makes this a root pool. The fatal assertion keeps the test body from running
    // with a pool that was not created.
    void SetUp() override { ASSERT_EQ(apr_pool_create(&pool_, nullptr), APR_SUCCESS); }
    void TearDown() override { apr_pool_destroy(pool_); }
    apr_pool_t *pool_ = nullptr;
};

// The pair decides, not the port alone: 443 is the default for https but gives 0 for http. A
// scheme without a known default here (ftp) and a null scheme give 0 too.
TEST_F(UrlTest, DefaultPortDependsOnSchemeIgnoringCase) {
    struct Row {
        const char *scheme;
        int port;
        int expected;
    } rows[] = {
        {"http", 80, 1},  {"HTTP", 80, 1},   {"https", 443, 1}, {"HttpS", 443, 1}, {"http", 443, 0},
        {"https", 80, 0}, {"http", 8080, 0}, {"ftp", 80, 0},    {nullptr, 80, 0},
    };
    for (const Row &row : rows) {
        // The message swaps in "(null)" because streaming a null char pointer is undefined.
        EXPECT_EQ(is_default_port_for_scheme(row.scheme, row.port), row.expected)
            << (row.scheme ? row.scheme : "(null)") << ":" << row.port;
    }
}

TEST_F(UrlTest, BaseUrlOmitsOnlyTheSchemesDefaultPort) {
    struct Row {
        const char *scheme;
        const char *host;
        int port;
        const char *expected;
    } rows[] = {
        {"https", "sso.example", 443, "https://sso.example/"},
        {"http", "app.example", 80, "http://app.example/"},
        {"http", "127.0.0.1", 8080, "http://127.0.0.1:8080/"},
        {"http", "app.example", 443, "http://app.example:443/"},
        {"https", "app.example", 80, "https://app.example:80/"},
        {"HTTPS", "app.example", 443, "HTTPS://app.example/"},
        {"http", "", 8080, "http://:8080/"},
    };
    for (const Row &row : rows) {
        const char *url = format_base_url(pool_, row.scheme, row.host, row.port);
        ASSERT_NE(url, nullptr);
        EXPECT_STREQ(url, row.expected);
    }
    // A missing scheme gives null instead of a partial URL, so a caller has to check the result.
    EXPECT_EQ(format_base_url(pool_, nullptr, "h", 80), nullptr);
}

TEST_F(UrlTest, TokenParameterIsRemovedByItsWholeName) {
    struct Row {
        const char *url;
        const char *expected;
        int removed;
    } rows[] = {
        {"http://h/p?a=1&TOK=x&b=2", "http://h/p?a=1&b=2", 1},
        {"http://h/p?a=1&TOK=x", "http://h/p?a=1", 1},
        {"http://h/p?TOK=x", "http://h/p", 1},
        {"http://h/p?TOK=x&b=2", "http://h/p?b=2", 1},
        // A longer name is another parameter, as discovery reads it.
        {"http://h/p?xTOK=x&b=2", "http://h/p?xTOK=x&b=2", 0},
        {"http://h/p?fooTOK=x&keep=1&TOK=y", "http://h/p?fooTOK=x&keep=1", 1},
        // A second token parameter goes too.
        {"http://h/p?TOK=1&a=2&TOK=3&b=4", "http://h/p?a=2&b=4", 2},
        {"http://h/p?TOK=1&TOK=2", "http://h/p", 2},
        // A name not followed by '=' is passed over.
        {"http://h/TOK/p?TOKEN=1&a=2", "http://h/TOK/p?TOKEN=1&a=2", 0},
        {"http://h/TOK/p?TOKx&TOK=9", "http://h/TOK/p?TOKx", 1},
        {"http://h/p", "http://h/p", 0},
        // The path holds no parameter.
        {"http://h/TOK=a/b?c=1&d=2", "http://h/TOK=a/b?c=1&d=2", 0},
        {"http://h/a&TOK=a/b", "http://h/a&TOK=a/b", 0},
    };
    for (const Row &row : rows) {
        int removed = -1;
        const char *url = remove_token_parameter(pool_, row.url, "TOK", &removed);
        ASSERT_NE(url, nullptr) << row.url;
        EXPECT_STREQ(url, row.expected) << row.url;
        EXPECT_EQ(removed, row.removed) << row.url;
    }
}

// An occurrence that is not a parameter is passed over by one byte only,
// so an overlapping one behind it is found: a name holding a '?' whose
// first occurrence begins in the path. A name whose start repeats at its
// end is found only where it starts a parameter.
TEST_F(UrlTest, TokenParameterOverlappingAnotherOccurrenceIsRemoved) {
    struct Row {
        const char *name;
        const char *url;
        const char *expected;
        int removed;
    } rows[] = {
        {"aa", "http://h/p?aaa=x&b=2", "http://h/p?aaa=x&b=2", 0},
        {"aa", "http://h/p?aa&aa=x&b=2", "http://h/p?aa&b=2", 1},
        {"SESS", "http://h/p?SESSESS=x", "http://h/p?SESSESS=x", 0},
        {"a?a", "http://h/pa?a?a=x", "http://h/pa", 1},
        {"a?a", "http://h/pa?a?a=x&b=2", "http://h/pa?b=2", 1},
    };
    for (const Row &row : rows) {
        int removed = -1;
        const char *url = remove_token_parameter(pool_, row.url, row.name, &removed);
        ASSERT_NE(url, nullptr) << row.url;
        EXPECT_STREQ(url, row.expected) << row.url;
        EXPECT_EQ(removed, row.removed) << row.url;
    }
}

TEST_F(UrlTest, TokenRemovalLeavesTheInputUntouched) {
    const char original[] = "http://h/p?a=1&TOK=x&b=2";
    std::string copy = original;
    // The count is optional: a null pointer in its place is accepted.
    remove_token_parameter(pool_, copy.c_str(), "TOK", nullptr);
    EXPECT_EQ(copy, original);
    // Without a name, null or empty, there is nothing to search for and the URL text comes back
    // unchanged.
    EXPECT_STREQ(remove_token_parameter(pool_, original, nullptr, nullptr), original);
    EXPECT_STREQ(remove_token_parameter(pool_, original, "", nullptr), original);
}

// Escaping works byte by byte with uppercase hex digits, so bytes above 0x7F get one escape each.
// A space becomes "%20", not '+', and '%' itself becomes "%25", which means that text already
// escaped is escaped a second time.
TEST_F(UrlTest, EscapingKeepsOnlyLettersDigitsAndFiveMarks) {
    struct Row {
        const char *text;
        const char *expected;
    } rows[] = {
        {"azAZ09*-.@_", "azAZ09*-.@_"},
        {":", "%3A"},
        {"/", "%2F"},
        {"?", "%3F"},
        {"=", "%3D"},
        {"&", "%26"},
        {" ", "%20"},
        {"%", "%25"},
        {"+~!", "%2B%7E%21"},
        {"\xE9", "%E9"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"http://h:8080/a b?x=1&y=2", "http%3A%2F%2Fh%3A8080%2Fa%20b%3Fx%3D1%26y%3D2"},
        {"", ""},
    };
    for (const Row &row : rows) {
        const char *escaped = escape_target_resource(pool_, row.text);
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped, row.expected) << row.text;
    }
}

// A '?' already in the login URL selects '&' as the joint. The target's own '?' and '=' are
// escaped, so they cannot be taken for separators, and an empty target still leaves the parameter
// name in place.
TEST_F(UrlTest, TargetResourceIsJoinedWithQuestionMarkOrAmpersand) {
    EXPECT_STREQ(append_target_resource(pool_, "https://sso/login", "http://app/p?q=1"),
                 "https://sso/login?TargetResource=http%3A%2F%2Fapp%2Fp%3Fq%3D1");
    EXPECT_STREQ(append_target_resource(pool_, "https://sso/login?realm=x", "http://app/"),
                 "https://sso/login?realm=x&TargetResource=http%3A%2F%2Fapp%2F");
    EXPECT_STREQ(append_target_resource(pool_, "https://sso/login", ""),
                 "https://sso/login?TargetResource=");
    // Worst case: every byte escaped fits the buffer.
    std::string target(3000, '/');
    // One byte grows to three: 3000 slashes give 9000 characters after the 17 of
    // "L?TargetResource=".
    std::string expected = "L?TargetResource=";
    for (int i = 0; i < 3000; ++i) {
        expected += "%2F";
    }
    EXPECT_EQ(append_target_resource(pool_, "L", target.c_str()), expected);
    // A null login URL gives null, not a bare parameter.
    EXPECT_EQ(append_target_resource(pool_, nullptr, "x"), nullptr);
}

// The four combinations of slash and no slash at the joint give the same URL: a doubled slash
// loses one, a missing one is inserted.
TEST_F(UrlTest, ResumePathJoinsWithExactlyOneSlash) {
    struct Row {
        const char *base;
        const char *path;
        const char *expected;
    } rows[] = {
        {"https://app/", "/back", "https://app/back"},
        {"https://app", "/back", "https://app/back"},
        {"https://app/", "back", "https://app/back"},
        {"https://app", "back", "https://app/back"},
        // Only one leading '/' is removed.
        {"https://app/", "//back", "https://app//back"},
        {"https://app/base/", "/x?y=1", "https://app/base/x?y=1"},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(join_url_path(pool_, row.base, row.path), row.expected)
            << row.base << " + " << row.path;
    }
}

// The open-redirect payloads, one a line, with \r \n \t \\ and \xHH escapes.
std::string unescape(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[++i];
        if (next == 'x' && i + 2 < line.size()) {
            out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        }
    }
    return out;
}

std::vector<std::string> redirect_payloads() {
    std::vector<std::string> payloads;
    std::ifstream file(VL_REDIRECT_PAYLOADS);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') payloads.push_back(unescape(line));
    }
    return payloads;
}

bool starts_with(const char *text, const std::string &prefix) {
    return text != nullptr && std::string(text).compare(0, prefix.size(), prefix) == 0;
}

// Whatever a client puts in a logout's resume, in the query of a URL that
// loses its token, or in the URL handed to the login page, the URL the agent
// builds keeps the configured host: the path is joined after a '/', the
// query is only cut, and the target is escaped down to unreserved bytes.
TEST_F(UrlTest, OpenRedirectPayloadsStayOnTheConfiguredHost) {
    const std::vector<std::string> payloads = redirect_payloads();
    ASSERT_GE(payloads.size(), 300u);
    const std::string base = "https://app.example.test/portal";
    const std::string login = "https://login.example.test/sso/login";
    for (const std::string &payload : payloads) {
        const char *text = payload.c_str();
        EXPECT_TRUE(starts_with(join_url_path(pool_, base.c_str(), text), base + "/")) << payload;
        const std::string page = "https://app.example.test/page?";
        std::string url = page + payload + "&VLSESSION=token";
        remove_token_parameter_in_place(&url[0], "VLSESSION");
        EXPECT_TRUE(starts_with(url.c_str(), page)) << payload;
        const char *target = append_target_resource(pool_, login.c_str(), text);
        const std::string prefix = login + "?TargetResource=";
        ASSERT_TRUE(starts_with(target, prefix)) << payload;
        EXPECT_EQ(std::string(target + prefix.size())
                      .find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-.@_%"),
                  std::string::npos)
            << payload;
    }
}

}  // namespace
