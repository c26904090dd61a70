#include "app/shell/gtk/delivery_script.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "core/json/writer.h"

namespace kelvo::app::shell::gtk {
namespace {

// Runs the delivery function in a bare JavaScript context whose page set up
// `receiver` (script text defining window.__KELVO__, or nothing), with the
// envelopes given, and returns what the receiver recorded (window.got).
std::string delivered(const std::string& receiver, const std::vector<std::string>& envelopes) {
    JSCContext* context = jsc_context_new();
    const std::string script =
        "var window = globalThis; window.got = []; window.errors = 0;"
        "console = { error: () => { window.errors += 1; } };" +
        receiver + "(function(" + std::string(delivery_argument) + "){" +
        std::string(delivery_function_body) + "})(" +
        json::write_compact(json::Value(delivery_argument_text(envelopes))) +
        "); JSON.stringify([window.got, window.errors]);";
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    std::string out;
    if (JSCException* failed = jsc_context_get_exception(context)) {
        out = std::string("threw: ") + jsc_exception_get_message(failed);
    } else {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    g_object_unref(value);
    g_object_unref(context);
    return out;
}

TEST(DeliveryScript, HandsEveryEnvelopeOverInOrder) {
    struct Case {
        const char* receiver;
        std::vector<std::string> envelopes;
        const char* got;
    };
    const Case cases[] = {
        {"window.__KELVO__ = { receive: (e) => window.got.push(e) };",
         {R"({"n":1})", R"({"n":2})"},
         R"([[{"n":1},{"n":2}],0])"},
        // A receiver that fails on one envelope still gets the ones after it.
        {"window.__KELVO__ = { receive: (e) => { if (e === 2) throw new Error(e); window.got.push(e); } "
         "};",
         {"1", "2", "3"},
         "[[1,3],1]"},
        // A page that has no receiver yet drops the batch.
        {"", {"1"}, "[[],0]"},
        {"window.__KELVO__ = {};", {"1"}, "[[],0]"},
    };
    for (const auto& c : cases) EXPECT_EQ(delivered(c.receiver, c.envelopes), c.got) << c.receiver;
}

}  // namespace
}  // namespace kelvo::app::shell::gtk
