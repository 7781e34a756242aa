// Start-up refuses a virtual host whose own record holds protected-URI
// filters or logout URLs: that record is never compiled, so its patterns
// would protect nothing.
#include <deque>

#include "module_fixture.h"
#include "virtual_hosts.h"

namespace {

class VirtualHostRecordTest : public ModuleFixture {
  protected:
    // Appends a virtual host; with own_record it gets a record of its own,
    // otherwise it shares the main server's, as the host arranges.
    modvlaa_config *add_host(const char *name, bool own_record, const char *file = nullptr,
                             unsigned line = 0) {
        hosts_.emplace_back();
        Host &host = hosts_.back();
        host.server.server_hostname = const_cast<char *>(name);
        host.server.defn_name = file;
        host.server.defn_line_number = line;
        host.server.log.level = APLOG_WARNING;
        host.server.module_config = reinterpret_cast<ap_conf_vector_t *>(host.configs);
        host.configs[0] = own_record ? create_modvlaa_config(pool_, &host.server) : config_;
        link_hosts();
        return static_cast<modvlaa_config *>(host.configs[0]);
    }

    void add_pattern(apr_array_header_t *array, const char *pattern) {
        *static_cast<const char **>(apr_array_push(array)) = pattern;
    }

    int check() { return check_virtual_host_records(config_, &server_, pool_); }

  private:
    struct Host {
        server_rec server{};
        void *configs[1] = {nullptr};
    };

    void link_hosts() {
        server_rec *previous = &server_;
        for (Host &host : hosts_) {
            previous->next = &host.server;
            previous = &host.server;
        }
        previous->next = nullptr;
    }

    std::deque<Host> hosts_;
};

TEST_F(VirtualHostRecordTest, RecordsWithoutFiltersOnlyWarn) {
    add_host("shared.test", false);
    modvlaa_config *quiet = add_host("quiet.test", true);
    quiet->verbose_level = 5;
    add_pattern(quiet->session_attribute_filters, "mail");
    add_pattern(quiet->vhost_filters, "^static");
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(config_->error_count, 0);
    EXPECT_TRUE(logsink::lines().empty());
    // Only a warning, at the main server's verbosity.
    config_->verbose_level = 1;
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(config_->error_count, 0);
    ASSERT_EQ(logsink::lines().size(), 1u);
    EXPECT_TRUE(logsink::has(
        "Virtual host \"quiet.test\" has an agent configuration record of its own - the main "
        "server's VelmoraFilter and VelmoraCancelURL definitions do not apply to its requests",
        APLOG_WARNING));
}

TEST_F(VirtualHostRecordTest, FiltersOfAVirtualHostAreRefusedAndCounted) {
    add_pattern(config_->uri_filters, "^/main");  // the main server's own are fine
    modvlaa_config *guarded = add_host("guarded.test", true, "/etc/apache2/sites/guarded.conf", 12);
    add_pattern(guarded->uri_filters, "^/secret");
    add_pattern(guarded->uri_filters, "^/admin");
    add_host("shared.test", false);
    modvlaa_config *logout = add_host(nullptr, true);
    add_pattern(logout->logout_urls, "^/logout");

    EXPECT_EQ(check(), 2);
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
    EXPECT_EQ(check_virtual_host_records(nullptr, &server_, pool_), 0);
}

}  // namespace
