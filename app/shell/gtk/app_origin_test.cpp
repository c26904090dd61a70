#include "app/shell/gtk/app_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app::shell::gtk {
namespace {

// Look-alikes of the origin must not pass for it: a host that starts with
// ours, a port, a user part, another scheme that ends like ours, our host
// written with escapes.
TEST(AppOrigin, HoldsOnlyTheApplicationsOwnPages) {
    struct Case {
        std::string uri;
        bool own;
    };
    const std::vector<Case> cases = {
        {app_start_url, true},
        {"kelvo-app://localhost/", true},
        {"kelvo-app://localhost/assets/index-C3n1VoTP.js?x=1#y", true},
        {"KELVO-APP://localhost/index.html", true},
        {"kelvo-app://other/index.html", false},
        {"kelvo-app://localhost.evil.example/index.html", false},
        {"kelvo-app://LOCALHOST.evil/index.html", false},
        {"kelvo-app://localhost:8080/index.html", false},
        // The web view does not decode a custom scheme's host: these are other origins.
        {"kelvo-app://local%68ost/", false},
        {"kelvo-app://%6c%6f%63%61%6c%68%6f%73%74/index.html", false},
        {"kelvo-app://localhost%2e/index.html", false},
        {"kelvo-app://localhost/a%20b/index.html", true},
        {"kelvo-app://user@localhost/index.html", false},
        {"kelvo-app:///index.html", false},
        {"kelvo-app:index.html", false},
        {"xkelvo-app://localhost/index.html", false},
        {"kelvo://localhost/index.html", false},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"http://127.0.0.1:1420/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app_origin_holds(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace kelvo::app::shell::gtk
