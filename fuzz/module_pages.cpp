// SPDX-License-Identifier: Apache-2.0
// The agent's own pages. Input: template, NUL, title, NUL, header lines
// ("name:value", also the error description). Header names and values
// reach the start page with no raw markup character, the session token
// and credentials hidden, and every placeholder is replaced at its first
// occurrence by exactly its text.
#include <apr_tables.h>

#include <vector>

#include "fuzz_support.h"
#include "module_support.h"
#include "pages.h"
#include "request_text.h"

namespace {

// The target builds pages twice, once through the agent and once with plain string replacement,
// and demands identical text. Header lines are parsed into name and value pairs, run through the
// agent's row collector by way of an APR table, and read back row by row. The verified rows then
// go into the start page, while the unparsed header text serves as the error description and as
// the sign-in link. Both page checks share one configuration record and one template, and each
// sets its own template pointer before filling.
struct Header {
    std::string name;
    std::string value;
};

std::vector<Header> parse_headers(const std::string &text) {
    std::vector<Header> headers;
    // At most 16 headers are kept, which bounds the rows built for one input.
    for (size_t begin = 0; begin < text.size() && headers.size() < 16;) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        const size_t colon = line.find(':');
        // The first colon splits, so "a:b:c" gives name "a" and value "b:c". A line with no colon
        // or with an empty name is dropped. Blanks after the colon stay part of the value.
        if (colon != std::string::npos && colon > 0)
            headers.push_back({line.substr(0, colon), line.substr(colon + 1)});
        // For a last line without a line feed this is one past the size, which ends the loop.
        begin = end + 1;
    }
    return headers;
}

std::string escaped(const std::string &value) {
    std::string out;
    // Each input byte is looked at once, so the '&' of an entity just written is not escaped
    // again: "<&" becomes "&lt;&amp;".
    for (char c : value) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// What the row shows of the value before escaping: the masking has tests
// and a fuzzer of its own.
std::string hidden(apr_pool_t *pool, const modvlaa_config &config, const Header &header) {
    const char *shown = header_value_to_show(pool, header.name.c_str(), header.value.c_str(),
                                             config.cookie_name, START_PAGE_HIDDEN_VALUE);
    if (shown == nullptr) fuzz::fail("header value not shown");
    return shown;
}

// Reads one row back: the name as given, the value cell up to its closing
// tag, which is the first '<' after the cell opens.
size_t check_row(apr_pool_t *pool, const modvlaa_config &config, const std::string &rows, size_t at,
                 const Header &header) {
    const std::string open = "    <tr>\n      <td class=\"headerName\">" + escaped(header.name) +
                             "</td>\n      <td class=\"headerValue\">";
    const std::string close = "</td>\n    </tr>\n";
    // The offset never exceeds the size of rows, as each earlier row was matched through its
    // closing text. Rows that end too soon therefore show up as a mismatch here.
    if (rows.compare(at, open.size(), open) != 0) fuzz::fail("row does not open as documented");
    at += open.size();
    // Correctly escaped values hold no '<', so the first one belongs to the closing tag. A raw '<'
    // in the value would end the cell early and the comparison with the closing text would fail.
    const size_t cell_end = rows.find('<', at);
    if (cell_end == std::string::npos || rows.compare(cell_end, close.size(), close) != 0)
        fuzz::fail("header value put markup into its cell");
    const std::string cell = rows.substr(at, cell_end - at);
    if (cell.find('>') != std::string::npos || cell != escaped(hidden(pool, config, header)))
        fuzz::fail("header value not escaped as documented");
    // The offset just past this row is where the caller expects the next one to open.
    return cell_end + close.size();
}

std::string collect_rows(apr_pool_t *pool, const modvlaa_config &config,
                         const std::vector<Header> &headers) {
    apr_table_t *table = apr_table_make(pool, 4);
    // Adding, unlike setting, keeps repeated names as separate entries in their order, which the
    // row by row reading relies on.
    for (const Header &header : headers)
        apr_table_add(table, header.name.c_str(), header.value.c_str());
    const char *rows = nullptr;
    // The context holds the address of rows, so the text the collector gathers arrives in this
    // variable.
    HeaderCollectionContext context{&config, pool, &rows};
    // With no keys named, apr_table_do visits every entry, and it returns 0 as soon as a callback
    // returns 0. A result of 1 means that no header stopped the walk.
    if (apr_table_do(header_collector_for_start_page, &context, table, nullptr) != 1)
        fuzz::fail("header collection stopped");
    // Without headers the collector never runs and rows stays null, from which a std::string must
    // not be built.
    const std::string text = rows != nullptr ? rows : "";
    size_t at = 0;
    // The offset is threaded through the rows, so they have to follow one another without gaps and
    // in header order.
    for (const Header &header : headers) at = check_row(pool, config, text, at, header);
    if (at != text.size()) fuzz::fail("rows hold more than the headers");
    return text;
}

std::string replace_first(const std::string &text, const std::string &placeholder,
                          const std::string &insertion) {
    // Only the first occurrence is replaced, and a missing placeholder leaves the text as it was.
    // The insertion is not searched within this call, but the next call does search it, so the
    // order of calls matters.
    const size_t at = text.find(placeholder);
    if (at == std::string::npos) return text;
    return text.substr(0, at) + insertion + text.substr(at + placeholder.size());
}

void check_error_page(request_rec *r, modvlaa_config &config, const std::string &page_template,
                      const std::string &title, const std::string &description) {
    // The record borrows the template's buffer, so page_template must outlive every use of the
    // pointer. An empty template is passed as null, which selects the built-in page.
    config.error_page_template = page_template.empty() ? nullptr : page_template.c_str();
    const std::string base =
        page_template.empty() ? ERROR_PAGE_TEMPLATE_QUESSA_STYLE : page_template;
    const char *with = fill_out_error_page_template(r, &config, title.c_str(), description.c_str());
    // Title, description, next step is the order to keep. If the title itself contains the
    // description placeholder, the row lands inside the title when that comes first on the page.
    std::string expected = replace_first(base, PLACEHOLDER_ERROR_TITLE, title);
    std::string row = "<TR><TD class=message>" + description + "</TD></TR>";
    expected = replace_first(expected, PLACEHOLDER_ERROR_DESCRIPTION, row);
    if (with == nullptr ||
        with != replace_first(expected, PLACEHOLDER_ERROR_NEXT_STEP, ERROR_NEXT_STEP_CONTACT))
        fuzz::fail("error page not filled as documented");
    // The header text doubles as the URL of the way back in.
    const char *again = fill_out_error_page_template(r, &config, title.c_str(), description.c_str(),
                                                     description.c_str());
    // The same text is escaped as the link's href but goes into the message row unchanged, so the
    // two insertions can differ.
    const std::string link = "<p class=\"next\"><a class=\"button\" id=\"sign-in-again\" href=\"" +
                             escaped(description) + "\">Sign in again</a></p>";
    if (again == nullptr || again != replace_first(expected, PLACEHOLDER_ERROR_NEXT_STEP, link))
        fuzz::fail("error page with the way back in not filled as documented");
    // A null title yields the default title, and a null description leaves out the whole table
    // row, not just its text.
    const char *without = fill_out_error_page_template(r, &config, nullptr, nullptr);
    expected = replace_first(base, PLACEHOLDER_ERROR_TITLE, TITLE_DEFAULT_ERROR);
    expected = replace_first(expected, PLACEHOLDER_ERROR_DESCRIPTION, "");
    if (without == nullptr ||
        without != replace_first(expected, PLACEHOLDER_ERROR_NEXT_STEP, ERROR_NEXT_STEP_CONTACT))
        fuzz::fail("error page without description not filled as documented");
}

void check_start_page(request_rec *r, modvlaa_config &config, const std::string &page_template,
                      const std::string &rows) {
    config.start_page_template = page_template.empty() ? nullptr : page_template.c_str();
    std::string expected = page_template.empty() ? START_PAGE_TEMPLATE_QUESSA_STYLE : page_template;
    // The order counts here too: the rows come from the input and are searched for the placeholder
    // replaced after them.
    expected = replace_first(expected, PLACEHOLDER_VL_KIT_NAME, VL_KIT_NAME);
    expected = replace_first(expected, PLACEHOLDER_VL_KIT_VERSION, VL_KIT_VERSION);
    expected = replace_first(expected, PLACEHOLDER_REQUEST_HEADER_DATA, rows);
    expected = replace_first(expected, PLACEHOLDER_QUESSA_HEADER_DATA, "");
    // The null last argument goes with the empty text expected for the last placeholder.
    const char *page = fill_out_start_page_template(r, &config, rows.c_str(), nullptr);
    if (page == nullptr || page != expected) fuzz::fail("start page not filled as documented");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputPool pool;
    modvlaa_config config = fuzz::verbose_config();
    // The masking of header values is given this name, so a cookie called VLSESSION in the input
    // can exercise it.
    config.cookie_name = "VLSESSION";
    // All fields but the pool are zero, so the page filling has to manage without a server or
    // connection.
    request_rec r{};
    r.pool = pool.get();
    const fuzz::Parts in = fuzz::split(data, size, 3);
    // Ends the text at its first NUL, so that the expected pages and the agent's C strings hold
    // the same bytes.
    const std::string headers_text = in.part[2].c_str();
    // The rows are verified before the start page uses them, so a failure there concerns the
    // filling and not the rows.
    const std::string rows = collect_rows(pool.get(), config, parse_headers(headers_text));
    check_error_page(&r, config, in.part[0], in.part[1], headers_text);
    check_start_page(&r, config, in.part[0], rows);
    return 0;
}
