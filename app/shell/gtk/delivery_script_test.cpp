#include "app/shell/gtk/delivery_script.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::app::shell::gtk {
namespace {

TEST(DeliveryScript, DeliveryScriptKeepsOrderAndToleratesAMissingReceiver) {
    const std::vector<std::string> envelopes{R"({"n":1})", R"({"n":2})"};
    EXPECT_EQ(envelope_delivery_script(envelopes),
              "(function(k){if(!k||typeof k.receive!=='function')return;"
              R"(try{k.receive({"n":1})}catch(x){console.error(x)})"
              R"(try{k.receive({"n":2})}catch(x){console.error(x)}})(window.__KELVO__);)");
}

}  // namespace
}  // namespace kelvo::app::shell::gtk
