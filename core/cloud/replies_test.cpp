/*
 * Feeds literal JSON to the record readers and compares the decoded records or the exact fault
 * text. The helpers open the array, run a list reader and demand the end of the text, much as a
 * caller would. The cases cover the object and array forms, defaults, range and type faults,
 * unknown members and lists that fail part way. The last test checks the string member writer.
 */
#include "core/cloud/replies.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::cloud {
namespace {

constexpr const char* id_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";

model::Uuid some_id() {
    return *model::uuid_parse(id_text);
}

std::string with_id(std::string text) {
    // Matches capitals only, so the member name "id" stays. The search resumes at the replaced
    // spot, which ends only because id_text itself holds no "ID".
    for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID", at))
        text.replace(at, 2, id_text);
    return text;
}

// Reads a whole array text the way a reply reader hands a member's array on.
template <class T>
Decoded<std::vector<T>> read_list(Decoded<std::vector<T>> (*reader)(json::Reader&), const std::string& text) {
    json::Reader in(text);
    TRY(in.expect_array("a sequence"));
    auto list = TRY(reader(in));
    // Fails if anything is left after the array, so a list reader that stopped before the closing
    // bracket would show up here.
    TRY(in.end());
    return list;
}

// Gives the message alone, without the line and column that text() adds. An unexpected success is
// recorded and yields an empty string, so the absent error is not read.
template <class T>
std::string fault_of(Decoded<std::vector<T>> (*reader)(json::Reader&), const std::string& text) {
    auto list = read_list(reader, text);
    EXPECT_FALSE(list) << text;
    return list ? std::string() : list.error().message;
}

TEST(CloudReplies, WireResultDefaultsAndFreeItem) {
    auto list = read_list(
        wire_results_from_json,
        with_id(R"([{"id":"ID","status":"accepted"},{"id":"ID","status":"s","item":null},)"
                R"({"id":"ID","status":"s","rev":7,"item":5},{"id":"ID","status":"s","item":[1,{"a":2}]},)"
                R"(["ID","conflict"]])"));
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ((*list)[0], (WireResult{some_id(), "accepted", 0, std::nullopt}));
    // An explicit null reads as no item at all, not as an item holding a JSON null.
    EXPECT_EQ((*list)[1].item, std::nullopt);
    EXPECT_EQ((*list)[2].rev, 7u);
    EXPECT_EQ((*list)[2].item, json::Value(5));
    ASSERT_TRUE((*list)[3].item && (*list)[3].item->is_array());
    // The array form lists the fields in their declared order and may stop before the defaulted
    // ones, so two of the four are enough here.
    EXPECT_EQ((*list)[4], (WireResult{some_id(), "conflict", 0, std::nullopt}));

    // The required status is absent here; the message counts all four fields, though two of them
    // have defaults.
    EXPECT_EQ(fault_of(wire_results_from_json, with_id(R"([["ID"]])")),
              "invalid length 1, expected struct WireResult with 4 elements");
    EXPECT_EQ(fault_of(wire_results_from_json, with_id(R"([{"status":"s"}])")), "missing field `id`");
}

TEST(CloudReplies, RecordFaultsNameTheirField) {
    struct Case {
        std::string text;
        std::string fault;
    };
    // An integer outside the type's range, such as -1, is an invalid value, while 1.5 is an
    // invalid type. When several fields are absent, the first in declared order is named: the
    // second case lacks both rev and blob and reports rev. A three-element array fails because
    // blob has no default.
    const std::vector<Case> items = {
        {with_id(R"([{"id":"ID","rev":1,"deleted":false}])"), "missing field `blob`"},
        {with_id(R"([{"id":"ID","deleted":false}])"), "missing field `rev`"},
        {with_id(R"([{"id":"ID","rev":-1,"deleted":false,"blob":""}])"),
         "invalid value: integer `-1`, expected u64"},
        {with_id(R"([{"id":"ID","rev":1.5,"deleted":false,"blob":""}])"),
         "invalid type: floating point `1.5`, expected u64"},
        {R"([{"id":"x","rev":1,"deleted":false,"blob":""}])",
         "UUID parsing failed: invalid character: found `x` at 0"},
        {R"([{"id":7,"rev":1,"deleted":false,"blob":""}])",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {with_id(R"([{"id":"ID","id":"ID","rev":1,"deleted":false,"blob":""}])"), "duplicate field `id`"},
        {with_id(R"([["ID",1,false]])"), "invalid length 3, expected struct WireItem with 4 elements"},
        {R"([5])", "invalid type: integer `5`, expected struct WireItem"},
    };
    for (const auto& c : items) EXPECT_EQ(fault_of(wire_items_from_json, c.text), c.fault) << c.text;

    // 1.0 is refused although it is whole, since the decimal point makes it a floating point
    // number. 9223372036854775808 is 2^63, one more than the largest i64.
    const std::vector<Case> devices = {
        {R"([{"id":"d1","name":"n","platform":"linux","created_at":1,"last_seen_at":2}])",
         "missing field `current`"},
        {R"([{"id":"d1","name":"n","platform":"linux","created_at":1.0,"last_seen_at":2,"current":true}])",
         "invalid type: floating point `1.0`, expected i64"},
        {R"([{"id":"d1","name":"n","platform":"linux","created_at":9223372036854775808,"last_seen_at":2,"current":true}])",
         "invalid value: integer `9223372036854775808`, expected i64"},
    };
    for (const auto& c : devices) EXPECT_EQ(fault_of(devices_from_json, c.text), c.fault) << c.text;

    EXPECT_EQ(fault_of(ai_suggestions_from_json, R"([{"command":"ls","explanation":"e","danger":"no"}])"),
              R"(invalid type: string "no", expected a boolean)");
}

TEST(CloudReplies, GoodRecordsInBothForms) {
    // The object form takes its members in any order. 18446744073709551615 is 2^64 - 1, which a
    // double cannot hold exactly, so a reader going through one would fail here.
    auto items = read_list(
        wire_items_from_json,
        with_id(
            R"([{"blob":"AAE=","deleted":true,"rev":18446744073709551615,"id":"ID"},["ID",0,false,""]])"));
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_EQ((*items)[0], (WireItem{some_id(), UINT64_MAX, true, "AAE="}));
    EXPECT_EQ((*items)[1], (WireItem{some_id(), 0, false, ""}));

    // A device id is any text; times may be negative.
    auto devices = read_list(devices_from_json,
                             R"([{"id":"not-a-uuid","name":"Laptop","platform":"windows","created_at":-5,)"
                             R"("last_seen_at":1700000000,"current":true}])");
    ASSERT_TRUE(devices) << devices.error().text();
    EXPECT_EQ((*devices)[0], (Device{"not-a-uuid", "Laptop", "windows", -5, 1700000000, true}));

    // Members the record does not know are skipped whatever they hold.
    auto suggestions =
        read_list(ai_suggestions_from_json,
                  R"([{"command":"ls","explanation":"lists","danger":false,"extra":{"x":[1,2]}}])");
    ASSERT_TRUE(suggestions) << suggestions.error().text();
    EXPECT_EQ((*suggestions)[0], (AiSuggestion{"ls", "lists", false}));
}

TEST(CloudReplies, ListsAreWholeOrNothing) {
    auto empty = read_list(wire_items_from_json, "[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto list =
        read_list(ai_suggestions_from_json,
                  R"([{"command":"a","explanation":"","danger":false},)"
                  "\n"
                  R"({"command":"b","explanation":"","danger":true},{"command":"c","danger":false}])");
    ASSERT_FALSE(list);
    // Column 77 is the closing brace of the failing object, the first point at which the field is
    // known to be absent.
    EXPECT_EQ(list.error().text(), "missing field `explanation` at line 2 column 77");

    // Elements are visited one at a time until the array ends.
    json::Reader in(R"([["ls","e",true]])");
    ASSERT_TRUE(in.expect_array("a sequence"));
    auto first = ai_suggestion_visit_json(in);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, (AiSuggestion{"ls", "e", true}));
    // The array's end is a success holding an empty optional, so the result and its content are
    // checked apart. This call has also consumed the closing bracket, which lets in.end() succeed.
    auto end = ai_suggestion_visit_json(in);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_TRUE(in.end());

    // An element beyond the record's fields is refused by the reader.
    EXPECT_FALSE(read_list(ai_suggestions_from_json, R"([["ls","e",true,1]])"));
}

TEST(CloudReplies, StringEntryWriter) {
    std::string out = "{";
    write_str_entry(out, true, "user", "ann");
    write_str_entry(out, false, "context", "say \"hi\"\n");
    out += '}';
    // The braces come from the caller; the writer adds only members and the comma between them. In
    // this raw string \n is a backslash and an n, the escaped form of the real line break passed
    // in.
    EXPECT_EQ(out, R"({"user":"ann","context":"say \"hi\"\n"})");
}

}  // namespace
}  // namespace kelvo::cloud
