// SPDX-License-Identifier: Apache-2.0
// A virtual host's record is merged from the main server's: it takes only
// what its own directives give. Protected-URI filters and logout URLs stay
// the main server's, so start-up refuses them in a virtual host.
#include <deque>

#include "module_fixture.h"
#include "virtual_hosts.h"

namespace {

// Builds the host's list of servers by hand: server_ comes first, then the added virtual hosts in
// the order of the add_host calls. Each one has its own server_rec and a one-slot table of module
// records, which is what the start-up check walks through and what the merge test takes its
// records from.
class VirtualHostRecordTest : public ModuleFixture {
  protected:
    // Appends a virtual host; with own_record it gets a record of its own,
    // otherwise it shares the main server's, as the host arranges.
    modvlaa_config *add_host(const char *name, bool own_record, const char *file = nullptr,
                             unsigned line = 0) {
        hosts_.emplace_back();
        Host &host = hosts_.back();
        // The cast is needed because server_rec holds a plain char pointer. The name may be null,
        // which the check reports as "(unnamed)".
        host.server.server_hostname = const_cast<char *>(name);
        host.server.defn_name = file;
        host.server.defn_line_number = line;
        host.server.log.level = APLOG_WARNING;
        // Apache looks up a module's record in this vector by the module's index. There is a
        // single slot, so the look-up only works for index 0.
        host.server.module_config = reinterpret_cast<ap_conf_vector_t *>(host.configs);
        host.configs[0] = own_record ? create_modvlaa_config(pool_, &host.server) : config_;
        link_hosts();
        // For a host that shares the record this is config_ itself, so a change through the result
        // would change the main server too.
        return static_cast<modvlaa_config *>(host.configs[0]);
    }

    // Puts the pattern straight into the array without going through a directive. Only the pointer
    // is stored, so the text must outlive the array, as string literals do.
    void add_pattern(apr_array_header_t *array, const char *pattern) {
        *static_cast<const char **>(apr_array_push(array)) = pattern;
    }

    int check() { return check_virtual_host_records(config_, &server_, pool_); }

  private:
    struct Host {
        server_rec server{};
        void *configs[1] = {nullptr};
    };

    // Rebuilds the whole chain after each addition and ends it with null, where a walk over the
    // servers stops.
    void link_hosts() {
        server_rec *previous = &server_;
        for (Host &host : hosts_) {
            previous->next = &host.server;
            previous = &host.server;
        }
        previous->next = nullptr;
    }

    // A deque, because adding at its end leaves existing elements where they are. The servers
    // point to one another and into their own configs array, and those pointers would dangle if
    // the elements moved.
    std::deque<Host> hosts_;
};

TEST_F(VirtualHostRecordTest, RecordsWithoutFiltersPassSilently) {
    add_host("shared.test", false);
    modvlaa_config *quiet = add_host("quiet.test", true);
    // The high verbosity on both records shows that silence is the rule for good hosts and not an
    // effect of a low level. Attribute and virtual host name filters are allowed in a virtual
    // host.
    quiet->verbose_level = 5;
    add_pattern(quiet->session_attribute_filters, "mail");
    add_pattern(quiet->vhost_filters, "^static");
    config_->verbose_level = 5;
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(config_->error_count, 0);
    EXPECT_TRUE(logsink::lines().empty());
}

TEST_F(VirtualHostRecordTest, MergedRecordTakesOnlyWhatTheHostGives) {
    directive(kDirectiveCookieName, "MAIN");
    directive(kDirectiveCookiePath, "/main");
    directive(kDirectiveLoginPageUrl, "https://login.test/sso?TargetResource=x");
    directive(kDirectiveFilter, "^/protected");
    directive(kDirectiveCancelUrl, "^/logout");
    directive(kDirectiveSessionAttrFilter, "^mail$");
    directive(kDirectiveVerboseLevel, "3");
    directive(kDirectiveExposeToHeaders, "no");
    directive(kDirectivePreviousAgentConfigurationFile, "/etc/vl/old.properties");
    directive(kDirectiveSessionRefreshInterval, "60");
    modvlaa_config *own = add_host("own.test", true);
    // Points the command context at the virtual host, so the directives from here on are written
    // to its record and no longer to the main one.
    cmd_.server = own->server;
    // Values equal to the defaults still count as given.
    directive(kDirectiveVerboseLevel, "0");
    directive(kDirectiveExposeToHeaders, "yes");
    directive(kDirectiveCookieIsSecure, "yes");
    directive(kDirectiveSessionAttrFilter, "^cn$");

    auto *merged = static_cast<modvlaa_config *>(merge_modvlaa_config(pool_, config_, own));
    ASSERT_NE(merged, nullptr);
    ASSERT_NE(merged, config_);
    EXPECT_EQ(merged->verbose_level, 0);
    EXPECT_EQ(merged->expose_session_attributes_to_http_headers, 1);
    EXPECT_EQ(merged->cookie_is_secure, 1);
    // The host's array replaces the main one as a whole: "^cn$" applies and "^mail$" is not added
    // to it.
    EXPECT_EQ(merged->session_attribute_filters, own->session_attribute_filters);
    // Everything else is the main server's.
    EXPECT_STREQ(merged->cookie_name, "MAIN");
    // Lengths and flags derived from a value must come from the same record as the value, or they
    // would describe another string.
    EXPECT_EQ(merged->cookie_name_len, 4);
    EXPECT_STREQ(merged->cookie_path, "/main");
    EXPECT_EQ(merged->cookie_path_len, 5);
    EXPECT_STREQ(merged->login_page_url, config_->login_page_url);
    EXPECT_EQ(merged->login_page_url_has_target_resource, 1);
    EXPECT_EQ(merged->uri_filters, config_->uri_filters);
    EXPECT_EQ(merged->logout_urls, config_->logout_urls);
    EXPECT_EQ(merged->expose_session_attributes_to_env_variables, 1);
    EXPECT_STREQ(merged->authn_prefix, DEFAULT_AUTHN_PREFIX);
    EXPECT_STREQ(merged->previous_agent_configuration_file, "/etc/vl/old.properties");
    EXPECT_EQ(merged->session_refresh_interval, 60);
    // Post-configuration compiles into the record's own arrays.
    EXPECT_NE(merged->compiled_uri_filters, config_->compiled_uri_filters);
    EXPECT_EQ(merged->compiled_uri_filters, own->compiled_uri_filters);
    EXPECT_EQ(merged->server, own->server);
    // The merged record carries the main server's filters, so this link is what still leads to the
    // directives the host gave itself.
    EXPECT_EQ(merged->virtual_host_directives, own);
    EXPECT_EQ(config_->virtual_host_directives, nullptr);

    // A section without the module's directives shares the main record.
    modvlaa_config *plain = add_host("plain.test", true);
    // The very same pointer comes back, not a copy.
    EXPECT_EQ(merge_modvlaa_config(pool_, config_, plain), config_);
}

TEST_F(VirtualHostRecordTest, FiltersOfAVirtualHostAreRefusedAndCounted) {
    add_pattern(config_->uri_filters, "^/main");  // the main server's own are fine
    modvlaa_config *guarded = add_host("guarded.test", true, "/etc/apache2/sites/guarded.conf", 12);
    add_pattern(guarded->uri_filters, "^/secret");
    add_pattern(guarded->uri_filters, "^/admin");
    add_host("shared.test", false);
    modvlaa_config *logout = add_host(nullptr, true);
    add_pattern(logout->logout_urls, "^/logout");

    // Hosts are counted, not patterns: "guarded.test" has two filters and the unnamed host one
    // logout URL, which makes 2 and not 3.
    EXPECT_EQ(check(), 2);
    // The failures are added to the main server's record, while the host's own count stays at 0.
    EXPECT_EQ(config_->error_count, 2);
    EXPECT_EQ(guarded->error_count, 0);
    EXPECT_TRUE(logsink::has(
        "Virtual host \"guarded.test\" (/etc/apache2/sites/guarded.conf:12) holds VelmoraFilter or "
        "VelmoraCancelURL definitions of its own (URI filters: 2, logout URLs: 0), which would not "
        "be enforced - the Apache Agent is configured in the main server only",
        APLOG_ERR));
    EXPECT_TRUE(logsink::has(
        "Virtual host \"(unnamed)\" holds VelmoraFilter or VelmoraCancelURL definitions of its own "
        "(URI filters: 0, logout URLs: 1), which would not be enforced - the Apache Agent is "
        "configured in the main server only",
        APLOG_ERR));
    // Without a main record there is nothing to check against, and the result is 0.
    EXPECT_EQ(check_virtual_host_records(nullptr, &server_, pool_), 0);
}

}  // namespace
