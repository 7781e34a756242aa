// SPDX-License-Identifier: Apache-2.0
// Page templates: filling the error and start pages, the start page's
// header rows with their escaping, and loading template files.
#include <apr_general.h>
#include <apr_pools.h>
#include <apr_strings.h>
#include <apr_tables.h>
#include <gtest/gtest.h>
#include <http_protocol.h>
#include <unistd.h>
#include <util_filter.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_sink.h"
#include "page_templates.h"
#include "request/pages.h"
#include "vl_version.h"

// Host calls of the page sender, which these tests do not run (sending is
// covered by the real-server tests). Weak, so shared stubs may replace them.
extern "C" {
// Null stands in for the status text the host would return, so a test that starts to run the
// sender needs a fuller stub first.
__attribute__((weak)) const char *ap_get_status_line(int) { return nullptr; }
__attribute__((weak)) void ap_set_content_type(request_rec *, const char *) {}
// The 0 returned here and by the two stubs below is APR_SUCCESS.
__attribute__((weak)) apr_status_t ap_fflush(ap_filter_t *, apr_bucket_brigade *) { return 0; }
__attribute__((weak)) apr_status_t ap_filter_flush(apr_bucket_brigade *, void *) { return 0; }
__attribute__((weak)) apr_status_t ap_pass_brigade(ap_filter_t *, apr_bucket_brigade *) {
    return 0;
}
}

namespace {

// Gives each test its own pool, a zeroed config and request, and an empty log. Pages and rows are
// built in memory from pool_, while template files are written to disk and tracked in files_, so
// that TearDown can undo both even when a test fails halfway.
class PagesTest : public ::testing::Test {
  protected:
    // APR has to be initialized before the first pool is created in SetUp; once for the suite is
    // enough.
    static void SetUpTestSuite() { apr_initialize(); }

    void SetUp() override {
        // The null parent makes this a root pool, which nothing else frees, so TearDown has to
        // destroy it. ASSERT stops the test here, as all that follows needs the pool.
        ASSERT_EQ(apr_pool_create(&pool_, nullptr), APR_SUCCESS);
        // Neither struct sets its own members, so zeroing gives a defined start: null pointers
        // stand for options that are not configured, which the built-in page tests rely on.
        std::memset(&config_, 0, sizeof config_);
        std::memset(&request_, 0, sizeof request_);
        // The fill functions take no pool argument, and this is the only one they can reach
        // through the request.
        request_.pool = pool_;
        // High enough for the progress messages that several tests look for.
        config_.verbose_level = 5;
        // The log sink is not part of the fixture and outlasts a test, so an old message could
        // otherwise satisfy has() in a later one.
        logsink::clear();
    }

    void TearDown() override {
        for (const std::string &path : files_) {
            unlink(path.c_str());
        }
        // Ends the life of all that was allocated from the pool; tests that keep text longer copy
        // it into a std::string.
        apr_pool_destroy(pool_);
    }

    std::string write_file(const std::string &content) {
        // mkstemp replaces the X characters in place with the name it picked, so this must be a
        // writable array and not a pointer to a literal.
        char path[] = "/tmp/vl-template-XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        // Writes by length, so empty content gives an empty file. The checks are EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        files_.push_back(path);
        return path;
    }

    static size_t count(const std::string &text, const std::string &part) {
        size_t found = 0;
        // Moves on by one character after a match, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    }

    // Runs the collector over a whole table and returns a copy of the joined rows.
    std::string rows_of(apr_table_t *table) {
        const char *rows = nullptr;
        // The context holds the address of rows, not its value, so the collector can put a new,
        // longer text there with each entry.
        HeaderCollectionContext context{&config_, pool_, &rows};
        // apr_table_do returns 0 when a callback stopped the pass, so this also checks that the
        // collector accepted each entry. The closing nullptr ends the list of wanted keys; with
        // none given, all entries are visited.
        EXPECT_NE(apr_table_do(header_collector_for_start_page, &context, table, nullptr), 0);
        // An empty table leaves rows null, and a std::string must not be built from a null
        // pointer.
        return rows != nullptr ? rows : "";
    }

    apr_pool_t *pool_ = nullptr;
    modvlaa_config config_;
    request_rec request_;
    std::vector<std::string> files_;
};

// ---- Error page -----------------------------------------------------------------

TEST_F(PagesTest, BuiltInErrorPageCarriesTitleAndDescriptionRow) {
    const std::string page = fill_out_error_page_template(&request_, &config_, TITLE_RUNTIME_ERROR,
                                                          "Token has expired.");
    // One string across the neighbouring parts checks their order as well: title, description
    // wrapped in its own row, end of the table, next step.
    EXPECT_NE(page.find("<tr><td class=\"title\">Runtime error.</td></tr>\n"
                        "<TR><TD class=message>Token has expired.</TD></TR>\n"
                        "</table>\n"
                        "<p class=\"next\">Please contact your system administrator.</p>\n"),
              std::string::npos)
        << page;
    // The common start of the placeholder names covers title, description and next step in one
    // search.
    EXPECT_EQ(page.find("%ERROR_"), std::string::npos);
    // With position 0, rfind can only match at the very start, so this means "begins with".
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Error - Single Sign-On</title>"), std::string::npos);
    // The built-in template itself keeps its placeholders for the next request.
    EXPECT_NE(std::strstr(ERROR_PAGE_TEMPLATE_QUESSA_STYLE, "%ERROR_TITLE%"), nullptr);
    EXPECT_NE(std::strstr(ERROR_PAGE_TEMPLATE_QUESSA_STYLE, "%ERROR_NEXT_STEP%"), nullptr);
}

TEST_F(PagesTest, ErrorPageWithoutTitleOrDescription) {
    const std::string page = fill_out_error_page_template(&request_, &config_, nullptr, nullptr);
    // A null title falls back to "Error.", and a null description leaves its template line empty,
    // hence the two line feeds before the closing table tag.
    EXPECT_NE(page.find("<tr><td class=\"title\">Error.</td></tr>\n\n</table>\n"
                        "<p class=\"next\">Please contact your system administrator.</p>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("%ERROR_DESCRIPTION%"), std::string::npos);
}

TEST_F(PagesTest, ErrorPageOffersToSignInAgainAtAnEscapedUrl) {
    // The optional last argument is the sign-in URL; the tests that leave it out get the
    // administrator sentence instead.
    const std::string page = fill_out_error_page_template(&request_, &config_, TITLE_RUNTIME_ERROR,
                                                          nullptr, "https://x.test/a?b=1&c=\"'<>");
    // The URL lands inside a quoted attribute, where a raw quote would end href early. The '&'
    // becomes &amp; and both kinds of quotes and angle brackets are replaced as well.
    EXPECT_NE(page.find("<p class=\"next\"><a class=\"button\" id=\"sign-in-again\" "
                        "href=\"https://x.test/a?b=1&amp;c=&quot;&#39;&lt;&gt;\">Sign in "
                        "again</a></p>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("administrator"), std::string::npos);
    EXPECT_TRUE(logsink::has(" Offering the user to sign in again...", -1));
}

TEST_F(PagesTest, TitleAndDescriptionAreInsertedVerbatim) {
    const std::string page =
        fill_out_error_page_template(&request_, &config_, "<b>50%</b>", "a %s b");
    // Neither text is escaped or used as a format string: the tags, "50%" and "%s" come out
    // unchanged. Callers must therefore pass text that is already fit for HTML.
    EXPECT_NE(page.find("<td class=\"title\"><b>50%</b></td>"), std::string::npos);
    EXPECT_NE(page.find("<TR><TD class=message>a %s b</TD></TR>"), std::string::npos);
}

// ---- Header rows ------------------------------------------------------------------

TEST_F(PagesTest, HeaderRowFormat) {
    apr_table_t *table = apr_table_make(pool_, 2);
    apr_table_add(table, "Host", "example.test");
    // Compares the whole output, so indentation, line ends and the absence of anything around the
    // row are fixed too.
    EXPECT_EQ(rows_of(table),
              "    <tr>\n"
              "      <td class=\"headerName\">Host</td>\n"
              "      <td class=\"headerValue\">example.test</td>\n"
              "    </tr>\n");
}

TEST_F(PagesTest, NamesAndValuesAreEscaped) {
    // Escaping does not look for entities that are already there: "&amp;" turns into "&amp;amp;",
    // so the browser shows exactly what the client sent.
    struct Case {
        const char *value;
        const char *shown;
    } cases[] = {
        {"<<<", "&lt;&lt;&lt;"},
        {">>", "&gt;&gt;"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
        {"&amp;", "&amp;amp;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        apr_table_t *table = apr_table_make(pool_, 1);
        // The name carries all five special characters, since header names come from the client
        // just as values do.
        apr_table_add(table, "X-<Name>&'\"", c.value);
        const std::string rows = rows_of(table);
        EXPECT_NE(rows.find("<td class=\"headerName\">X-&lt;Name&gt;&amp;&#39;&quot;</td>"),
                  std::string::npos)
            << rows;
        EXPECT_NE(rows.find(std::string("<td class=\"headerValue\">") + c.shown + "</td>"),
                  std::string::npos)
            << rows;
    }
}

TEST_F(PagesTest, TheSessionCookieAndCredentialsAreHidden) {
    config_.cookie_name = "VLSESSION";
    apr_table_t *table = apr_table_make(pool_, 3);
    // The session cookie appears twice and both values must go, while the other cookies stay
    // readable.
    apr_table_add(table, "Cookie", "a=1; VLSESSION=secret-token; b=2; VLSESSION=other");
    // The lower-case name shows that the header is recognized without regard to case; the scheme
    // "Bearer" is kept and only what follows it is replaced.
    apr_table_add(table, "authorization", "Bearer abc.def");
    // The session cookie is hidden by its name in any header value, not only in Cookie.
    apr_table_add(table, "X-Other", "VLSESSION=kept-out");
    const std::string rows = rows_of(table);
    EXPECT_NE(rows.find(">a=1; VLSESSION=(hidden); b=2; VLSESSION=(hidden)<"), std::string::npos)
        << rows;
    EXPECT_NE(rows.find(">Bearer (credentials left out)<"), std::string::npos) << rows;
    EXPECT_NE(rows.find(">VLSESSION=(hidden)<"), std::string::npos) << rows;
    // The search is case-sensitive, so "other" finds only the second cookie value and not the
    // header name X-Other.
    for (const char *secret : {"secret-token", "other", "abc.def", "kept-out"})
        EXPECT_EQ(rows.find(secret), std::string::npos) << secret;
}

TEST_F(PagesTest, RowsFollowTableOrderAndRepeatedNames) {
    apr_table_t *table = apr_table_make(pool_, 3);
    apr_table_add(table, "B", "1");
    apr_table_add(table, "A", "2");
    apr_table_add(table, "B", "3");
    const std::string rows = rows_of(table);
    EXPECT_EQ(count(rows, "<tr>"), 3u);
    // The angle brackets tie each digit to a complete cell, so a digit elsewhere in the markup
    // cannot match.
    const size_t first = rows.find(">1<"), second = rows.find(">2<"), third = rows.find(">3<");
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // A missing text gives npos, the largest size_t, which would pass as "later" in the comparison
    // above; this check rules that out for the last row and, through the order, for the other two.
    EXPECT_NE(third, std::string::npos);
}

TEST_F(PagesTest, CollectorEdgeEntries) {
    const char *rows = nullptr;
    HeaderCollectionContext context{&config_, pool_, &rows};
    // Returning 1 lets the table pass go on; an entry without a name just adds no row.
    EXPECT_EQ(header_collector_for_start_page(&context, nullptr, "v"), 1);  // passed over
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(header_collector_for_start_page(&context, "N", nullptr),
              1);  // null value shown empty
    EXPECT_NE(std::strstr(rows, "<td class=\"headerValue\"></td>"), nullptr);

    HeaderCollectionContext no_pool{&config_, nullptr, &rows};
    // Without a pool or a place for the result no row can be built, so the collector returns 0,
    // which ends the pass.
    EXPECT_EQ(header_collector_for_start_page(&no_pool, "N", "v"), 0);
    HeaderCollectionContext no_storage{&config_, pool_, nullptr};
    EXPECT_EQ(header_collector_for_start_page(&no_storage, "N", "v"), 0);
    EXPECT_TRUE(
        logsink::has("Cannot build the buffer with the session-specific request headers "
                     "for insertion into the start page template - output storage is null",
                     APLOG_ERR));
}

// ---- Start page ---------------------------------------------------------------------

TEST_F(PagesTest, BuiltInStartPageWithoutSessionHeaders) {
    const char *page = fill_out_start_page_template(&request_, &config_, "ROWS\n", nullptr);
    ASSERT_NE(page, nullptr);
    const std::string text = page;
    EXPECT_NE(text.find("mod_vl v " VL_VERSION), std::string::npos) << text;
    // The first line feed after ROWS is the argument's own and the second belongs to the template,
    // so the rows go in without any trimming.
    EXPECT_NE(text.find("Request Headers</td></tr>\nROWS\n\n"), std::string::npos) << text;
    // The session header line is left empty.
    EXPECT_NE(text.find("Session Headers</td></tr>\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<title>mod_vl start page - single sign-on agent</title>"),
              std::string::npos);
    EXPECT_NE(text.find("<a id=\"back-to-site\" href=\"/\">Back to the site</a>"),
              std::string::npos);
    // Joins '%' and the word into "%QUESSA", the start of the session header placeholder, which
    // must be gone even though no session rows were passed.
    EXPECT_EQ(text.find('%' + std::string("QUESSA")), std::string::npos);
    EXPECT_EQ(text.find("%VL_KIT"), std::string::npos);
}

// ---- Configured templates -------------------------------------------------------

// Error page: first and second are title and description; start page:
// request rows and session rows.
TEST_F(PagesTest, ConfiguredTemplatesFillTheFirstOccurrenceOfEachPlaceholder) {
    // kind picks both the fill function and the config member that receives the text. In the
    // second case the first title placeholder becomes "T" and the first description placeholder
    // becomes empty, while the repeats stay: T|%ERROR_TITLE%||%ERROR_DESCRIPTION%.
    struct Case {
        int kind;
        const char *text;
        const char *first;
        const char *second;
        const char *expected;
    } cases[] = {
        // no title placeholder: the description still goes in
        {kPageTemplateError, "<p>%ERROR_DESCRIPTION%</p>", "T", "D",
         "<p><TR><TD class=message>D</TD></TR></p>"},
        {kPageTemplateError, "%ERROR_TITLE%|%ERROR_TITLE%|%ERROR_DESCRIPTION%|%ERROR_DESCRIPTION%",
         "T", nullptr, "T|%ERROR_TITLE%||%ERROR_DESCRIPTION%"},
        // no placeholder at all: the template as it is
        {kPageTemplateError, "static text", "T", "D", "static text"},
        {kPageTemplateError, "%ERROR_NEXT_STEP%|%ERROR_NEXT_STEP%", "T", "D",
         "<p class=\"next\">Please contact your system administrator.</p>|%ERROR_NEXT_STEP%"},
        {kPageTemplateStart, "%VL_KIT_NAME% v %VL_KIT_VERSION%", nullptr, nullptr,
         "mod_vl v " VL_VERSION},
        {kPageTemplateStart, "[%REQUEST_HEADER_DATA%][%QUESSA_HEADER_DATA%]", "r", "s", "[r][s]"},
        {kPageTemplateStart, "[%REQUEST_HEADER_DATA%][%QUESSA_HEADER_DATA%]", nullptr, nullptr,
         "[][]"},
        // missing placeholders are skipped, the later ones still filled
        {kPageTemplateStart, "[%QUESSA_HEADER_DATA%]", "r", "s", "[s]"},
        {kPageTemplateStart, "%VL_KIT_NAME%%VL_KIT_NAME%", nullptr, nullptr, "mod_vl%VL_KIT_NAME%"},
    };
    for (const Case &c : cases) {
        const char *page = nullptr;
        if (c.kind == kPageTemplateError) {
            // Overwritten in each case of this kind, so a template from an earlier case does not
            // carry over; the start page uses a separate member.
            config_.error_page_template = c.text;
            page = fill_out_error_page_template(&request_, &config_, c.first, c.second);
        } else {
            config_.start_page_template = c.text;
            page = fill_out_start_page_template(&request_, &config_, c.first, c.second);
        }
        ASSERT_NE(page, nullptr) << c.text;
        EXPECT_STREQ(page, c.expected) << c.text;
    }
    // The log gathers messages from all cases, so these checks show that each message was written
    // at least once, not by which case.
    EXPECT_TRUE(logsink::has(
        " The format specifier for the error title insertion is not provided in the template", -1));
    EXPECT_TRUE(logsink::has(
        "Constructing the response body using a configured error page template...", -1));
    EXPECT_TRUE(logsink::has(
        " The format specifier for the request headers insertion is not provided in the template",
        -1));
    EXPECT_TRUE(logsink::has(
        "Constructing the response body using a configured start page template...", -1));
}

// ---- Loading ------------------------------------------------------------------------

TEST_F(PagesTest, LoadsTemplateFilesWholeAndByKind) {
    // The two bytes above 0x7f and the final line feed show that the content is taken byte for
    // byte, with no conversion or trimming.
    const std::string error_text = "<html>%ERROR_TITLE%\n\xC3\xA9</html>\n";
    // write_file returns a temporary string; without the copy into the pool the config would point
    // at freed memory after this statement.
    config_.error_page_template_file = apr_pstrdup(pool_, write_file(error_text).c_str());
    config_.start_page_template_file = apr_pstrdup(pool_, write_file("start").c_str());
    EXPECT_EQ(load_html_page_template(&config_, pool_, kPageTemplateError), 0);
    ASSERT_NE(config_.error_page_template, nullptr);
    EXPECT_EQ(error_text, config_.error_page_template);
    // Loading one kind must leave the other alone, even though both files are configured by now.
    EXPECT_EQ(config_.start_page_template, nullptr);
    EXPECT_EQ(load_html_page_template(&config_, pool_, kPageTemplateStart), 0);
    EXPECT_STREQ(config_.start_page_template, "start");
}

TEST_F(PagesTest, NoTemplateFileKeepsTheBuiltIn) {
    // The zeroed config has no file path at all. That is not an error: the call returns 0 and the
    // template stays null, which makes the fill functions use the built-in page.
    EXPECT_EQ(load_html_page_template(&config_, pool_, kPageTemplateError), 0);
    // An empty path is treated like an unset one, not as a file that cannot be opened.
    config_.start_page_template_file = "";
    EXPECT_EQ(load_html_page_template(&config_, pool_, kPageTemplateStart), 0);
    EXPECT_EQ(config_.error_page_template, nullptr);
    EXPECT_EQ(config_.start_page_template, nullptr);
}

TEST_F(PagesTest, TemplateLoadFailures) {
    // Kept in a named variable because the array below stores only its c_str() pointer.
    const std::string empty = write_file("");
    // Three different failures: a file without content, a path that does not exist, and a
    // directory in place of a file.
    const char *paths[] = {empty.c_str(), "/nonexistent/vl/template.html", "/tmp"};
    for (const char *path : paths) {
        config_.error_page_template_file = path;
        EXPECT_EQ(load_html_page_template(&config_, pool_, kPageTemplateError), -1) << path;
        // After a failed load the template must still be null, so no partial text can end up in a
        // page.
        EXPECT_EQ(config_.error_page_template, nullptr) << path;
    }
    // The error page path still holds "/tmp" from the loop, so -1 alone would not show why the
    // call failed; the message about the unknown type, checked last, does.
    EXPECT_EQ(load_html_page_template(&config_, pool_, 2), -1);
    EXPECT_EQ(load_html_page_template(&config_, pool_, -1), -1);
    EXPECT_TRUE(
        logsink::has("Cannot read the error page template file - file is empty", APLOG_ERR));
    // The system's own error text follows the path, so the log names the cause and not just the
    // failure.
    EXPECT_TRUE(
        logsink::has("Cannot open the error page template file "
                     "\"/nonexistent/vl/template.html\" - No such file or directory",
                     APLOG_ERR));
    EXPECT_TRUE(
        logsink::has("Cannot load the template file of type 2 - the type is unknown", APLOG_ERR));
}

}  // namespace
