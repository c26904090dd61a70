/*
 * Runs the command-input readers on literal JSON and compares the record, or the exact failure
 * text, with what each table row expects. A row goes from text through json::parse_value to a
 * reader, and check_cases does the comparing. The id helpers share one UUID, so JSON built by
 * with_id and records built with some_id agree. Failure texts are compared whole, so rewording a
 * message or changing which fault is met first breaks rows here. The last test has no expected
 * records: it feeds a shared sample file through a table of readers and asks only that each sample
 * is accepted.
 */
#include "app/payload/input_readers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/model/tagged.h"
#include "tests/build_paths.h"

namespace kelvo::app::payload {
namespace {

// Lowercase and hyphenated, and free of the capital letters ID, which with_id searches for.
constexpr const char* id_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Dereferences the parse result unchecked, so id_text must stay a valid UUID.
model::Uuid some_id() {
    return *model::uuid_parse(id_text);
}

// One JSON text and what reading it gives: the record, or the failure text.
template <class T>
struct Case {
    std::string json;
    // The alternative held decides what the row demands: a T means the read must succeed, a string
    // means it must fail with that text. T itself can't be std::string, because std::get_if by
    // type needs a type that occurs once in the variant.
    std::variant<T, std::string> expected;
};

// T has to be named at the call, since a braced table gives nothing to deduce it from, while
// Reader is deduced. The ASSERT macros return from this function alone: a row that fails one skips
// the remaining rows of its table, but the calling test goes on to its next table.
template <class T, class Reader>
void check_cases(Reader read, const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        // Adds the row's JSON to each failure message below, as the line number alone would be the
        // same for all rows.
        SCOPED_TRACE(c.json);
        auto value = json::parse_value(c.json);
        ASSERT_TRUE(value);
        auto got = read(*value);
        // A null pointer here means the row holds the failure text, so the else branch can take
        // the string without a check.
        if (const T* want = std::get_if<T>(&c.expected)) {
            // Must be fatal, because the next line dereferences the result. The streamed error is
            // evaluated only when the assertion fails, that is, when an error exists.
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_TRUE(*got == *want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, std::get<std::string>(c.expected));
        }
    }
}

// {"k":"v",...} with the id spliced in where the text says ID.
std::string with_id(std::string text) {
    // Each search resumes where the last id was put in, and that id has no ID in it, so the loop
    // ends. Lowercase keys are left alone: in {"id":"ID"} only the two letters at offset 7 are
    // replaced.
    for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID", at))
        text.replace(at, 2, id_text);
    return text;
}

// Sets the address and leaves the other fields at their defaults. The rows below rely on the
// default auth being equal to what {"kind":"inline"} reads as.
HostInput host(std::string address) {
    HostInput h;
    h.address = std::move(address);
    return h;
}

TEST(HostInputReader, ObjectFormDefaultsRequiredKeysAndValueTypes) {
    // A bare member with no comma or braces, so a row ends its own text with a comma and then
    // appends this and the closing brace.
    const std::string auth = R"("auth":{"kind":"inline"})";
    HostInput full = host("srv");
    full.id = some_id();
    full.label = "Web";
    full.port = 2222;
    full.group_id = some_id();
    full.tags = {"a", "b"};
    full.auth = vault::HostAuthInputIdentity{some_id()};
    full.startup_snippet_id = some_id();
    full.forwards = PortForwardInputs{PortForwardInput{.local_port = 8080, .remote_port = 80}};
    full.agent_forwarding = true;
    // Port 0 fits u16 and is taken as sent; the reader sets no lower limit of its own.
    HostInput port0 = host("h");
    port0.port = 0;
    // An empty list is expected as a list that was given and has no entries, whereas a null or
    // absent `forwards` leaves the field as host() made it.
    HostInput no_forwards = host("h");
    no_forwards.forwards = PortForwardInputs{};

    // Null is accepted for port, group_id, forwards and agent_forwarding, but not for tags or
    // label, which may only be left out. The port must be a JSON integer within u16: 70000 is
    // above 65535 and fails as a value, while 22.0 fails as a type even though it is whole. Faults
    // in nested records come out in the nested reader's own words, with no mention of the outer
    // field, as with `remote_port` and `identity_id`.
    check_cases<HostInput>(
        host_input_from_value,
        {
            // Only the required keys: everything else none or empty.
            {R"({"address":"h",)" + auth + "}", host("h")},
            {with_id(
                 R"({"id":"ID","label":"Web","address":"srv","port":2222,"group_id":"ID","tags":["a","b"],)"
                 R"("auth":{"kind":"identity","identity_id":"ID"},"startup_snippet_id":"ID",)"
                 R"("forwards":[{"local_port":8080,"remote_port":80}],"agent_forwarding":true})"),
             full},
            {"{}", "missing field `address`"},
            {R"({"address":"h"})", "missing field `auth`"},
            {R"({"address":"h","port":null,"group_id":null,"forwards":null,"agent_forwarding":null,)" + auth +
                 "}",
             host("h")},
            {R"({"address":"h","port":0,)" + auth + "}", port0},
            {R"({"address":"h","port":70000,)" + auth + "}", "invalid value: integer `70000`, expected u16"},
            {R"({"address":"h","port":-1,)" + auth + "}", "invalid value: integer `-1`, expected u16"},
            {R"({"address":"h","port":22.5,)" + auth + "}",
             "invalid type: floating point `22.5`, expected u16"},
            {R"({"address":"h","port":22.0,)" + auth + "}",
             "invalid type: floating point `22.0`, expected u16"},
            {R"({"address":"h","tags":null,)" + auth + "}", "invalid type: null, expected a sequence"},
            {R"({"address":"h","label":null,)" + auth + "}", "invalid type: null, expected a string"},
            {R"({"address":"h","forwards":[],)" + auth + "}", no_forwards},
            {R"({"address":"h","forwards":{},)" + auth + "}", "invalid type: map, expected a sequence"},
            {R"({"address":"h","forwards":[{"local_port":1}],)" + auth + "}", "missing field `remote_port`"},
            // Keys are exact: other spellings are unknown keys and are skipped.
            {with_id(R"({"address":"h","groupId":"ID","os":{"id":"x"},"pinned":true,)") + auth + "}",
             host("h")},
            {R"({"Address":"h",)" + auth + "}", "missing field `address`"},
            {R"({"address":"h","auth":null})",
             "invalid type: null, expected internally tagged enum HostAuthInput"},
            {R"({"address":"h","auth":{"kind":"identity"}})", "missing field `identity_id`"},
            // Of two wrong values, the one under the smaller key is reported.
            {R"({"port":"22","address":5,)" + auth + "}", "invalid type: integer `5`, expected a string"},
            {R"({"address":"h","id":"",)" + auth + "}", "UUID parsing failed: invalid length: found 0"},
            {R"({"address":"h","id":7,)" + auth + "}",
             "invalid type: integer `7`, expected a formatted UUID string"},
            {R"("h")", R"(invalid type: string "h", expected struct HostInput)"},
            {"null", "invalid type: null, expected struct HostInput"},
            {"true", "invalid type: boolean `true`, expected struct HostInput"},
        });
}

// Plain, braced and URN spellings, the last also in capitals, must all give the same id.
TEST(HostInputReader, IdsInEveryTextForm) {
    for (const char* form :
         {"67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
        // The first literal ends with the opening quote of the id, and the tail closes both quote
        // and object. Auth is in its array form here, which shows that an array can sit inside a
        // record sent as an object.
        auto value =
            json::parse_value(std::string(R"({"address":"h","auth":["inline"],"id":")") + form + "\"}");
        ASSERT_TRUE(value);
        auto got = host_input_from_value(*value);
        ASSERT_TRUE(got) << form << ": " << got.error().message;
        EXPECT_EQ(got->id, some_id()) << form;
    }
}

// Positions count from 0, so address is 2 and auth is 6. [null] lacks the label at 1 as well, but
// label has a default, so the first fault is at 2. [null,"L","h"] gets past 3, 4 and 5 by their
// defaults and stops at 6. Elements are read in order, so the 5 in the address place is reported
// before the missing auth. An array that is too long reports its full size, 11.
TEST(HostInputReader, ArrayFormCountsPositions) {
    HostInput seven = host("h");
    seven.label = "L";
    seven.port = 22;
    check_cases<HostInput>(
        host_input_from_value,
        {
            // id, label, address, port, group, tags, auth: the last three fields none.
            {R"([null,"L","h",22,null,[],["inline"]])", seven},
            // The number is the position of the first missing required field.
            {R"([null])", "invalid length 2, expected struct HostInput with 10 elements"},
            {R"([])", "invalid length 2, expected struct HostInput with 10 elements"},
            {R"([null,"L","h"])", "invalid length 6, expected struct HostInput with 10 elements"},
            {R"([null,"L","h",22,null,[],["inline"],null,null,null,"extra"])",
             "invalid length 11, expected fewer elements in array"},
            {R"([null,"L",5])", "invalid type: integer `5`, expected a string"},
        });
}

TEST(RecordInputReaders, MinimalFormsAndShortOrLongArrays) {
    // The ports sit at positions 2 and 4. [null,"",1] therefore fails with 4, not 3, because the
    // text at 3 may be left out. `auto` may be absent but not null, unlike agent_forwarding of a
    // host.
    check_cases<PortForwardInput>(
        port_forward_input_from_value,
        {
            {R"({"local_port":8080,"remote_port":80})",
             PortForwardInput{.local_port = 8080, .remote_port = 80}},
            {R"({"local_port":8080,"remote_port":80,"auto":null})", "invalid type: null, expected a boolean"},
            {R"({"remote_port":80})", "missing field `local_port`"},
            {R"([null,"",1])", "invalid length 4, expected struct PortForwardInput with 6 elements"},
            {R"([null,"",1,"",2])", PortForwardInput{.local_port = 1, .remote_port = 2}},
            {R"([null,"",1,"",2,true,0])", "invalid length 7, expected fewer elements in array"},
            {"5", "invalid type: integer `5`, expected struct PortForwardInput"},
        });
    // An empty name passes the reader and equals the default record; only a null or missing name
    // is refused. Name is at position 1, hence length 1 for [null], while the parent at 2 may be
    // left off.
    check_cases<GroupInput>(
        group_input_from_value,
        {
            {R"({"name":"g"})", GroupInput{.name = "g"}},
            {R"({"name":"","parent_id":null})", GroupInput{}},
            {"{}", "missing field `name`"},
            {R"({"name":null})", "invalid type: null, expected a string"},
            {R"([null])", "invalid length 1, expected struct GroupInput with 3 elements"},
            {R"([null,"g"])", GroupInput{.name = "g"}},
            {R"([null,"g",null,null])", "invalid length 4, expected fewer elements in array"},
        });
    // The script is at position 3, after the optional description, so three elements stop with
    // length 3 and four are enough although the struct has five.
    check_cases<SnippetInput>(
        snippet_input_from_value,
        {
            {R"({"name":"n","script":"ls"})", SnippetInput{.name = "n", .script = "ls"}},
            // Required keys are checked in declaration order.
            {"{}", "missing field `name`"},
            {R"({"name":"n"})", "missing field `script`"},
            {R"([null,"n","d"])", "invalid length 3, expected struct SnippetInput with 5 elements"},
            {R"([null,"n","d","ls"])", SnippetInput{.name = "n", .description = "d", .script = "ls"}},
        });
    // All three fields are required in both forms, yet remote_host may be empty. With no defaults
    // to step over, the reported length is simply the number of elements sent.
    check_cases<ForwardTarget>(
        forward_target_from_value,
        {
            {R"({"local_port":1,"remote_host":"","remote_port":2})", ForwardTarget{1, "", 2}},
            {R"({"local_port":1,"remote_host":"h"})", "missing field `remote_port`"},
            {R"([1])", "invalid length 1, expected struct ForwardTarget with 3 elements"},
            {R"([1,"h",2,3])", "invalid length 4, expected fewer elements in array"},
            {"null", "invalid type: null, expected struct ForwardTarget"},
        });
    // Holds the same three fields as ForwardTarget, but failures must name its own struct. The
    // first row gives the keys out of order to show that names, not places, decide in the object
    // form.
    check_cases<FoundForward>(
        found_forward_from_value,
        {
            {R"({"remote_port":2,"local_port":1,"remote_host":"h"})", FoundForward{1, "h", 2}},
            {R"([1,"h"])", "invalid length 2, expected struct FoundForward with 3 elements"},
            {"5", "invalid type: integer `5`, expected struct FoundForward"},
        });
    // 4294967296 is 2^32, one more than u32 can hold, so `modified` rejects it. A size is
    // unsigned, so -1 fails as a value rather than as a type.
    check_cases<FileVersion>(
        file_version_from_value,
        {
            {R"({"size":10})", FileVersion{10, std::nullopt}},
            {R"({"size":10,"modified":7})", FileVersion{10, 7}},
            {R"({"modified":7})", "missing field `size`"},
            // The array form needs both elements, the time may be null.
            {R"([10])", "invalid length 1, expected struct FileVersion with 2 elements"},
            {R"([10,null])", FileVersion{10, std::nullopt}},
            {R"([10,null,1])", "invalid length 3, expected fewer elements in array"},
            {R"({"size":10,"modified":4294967296})", "invalid value: integer `4294967296`, expected u32"},
            {R"({"size":-1})", "invalid value: integer `-1`, expected u64"},
        });
    // Only `line` is required in the object form, and it may be empty. The record's order is not
    // the order of the keys in the second row, so the expected value names its fields.
    check_cases<AiAsk>(
        ai_ask_from_value,
        {
            {R"({"line":""})", AiAsk{}},
            {R"({"line":"ls","locale":"ru","os":"Linux"})",
             AiAsk{.line = "ls", .os = "Linux", .locale = "ru"}},
            {"{}", "missing field `line`"},
            {R"(["ls","","","","","",""])", AiAsk{.line = "ls"}},
            {R"([])", "invalid length 0, expected struct AiAsk with 7 elements"},
            {R"(["ls","","","","","","",""])", "invalid length 8, expected fewer elements in array"},
        });
}

TEST(RecordInputReaders, FoundHostArrayNeedsKeyFileAndPassword) {
    // The least the object form accepts: five fields, with the rest at their defaults. `full`
    // starts as a copy of it, so changes here reach both expected records.
    FoundHost found{.label = "a", .address = "h", .port = 22, .username = "u", .folder = {"f"}};
    FoundHost full = found;
    full.key_file = "/k";
    full.tags = {"t"};
    full.forwards = {FoundForward{1, "x", 2}};
    // The two nullable elements at positions 5 and 6 must be present in an array even if null:
    // five elements fail with length 5 and six with length 6. Tags and forwards at 7 and 8 may be
    // left off. The object form lets all four be absent. In the last row the short inner array [1]
    // fails as a FoundForward, since remote_host at position 1 is missing.
    check_cases<FoundHost>(
        found_host_from_value,
        {
            {R"({"label":"a","address":"h","port":22,"username":"u","folder":["f"]})", found},
            {R"({"label":"a","address":"h","port":22,"username":"u"})", "missing field `folder`"},
            {R"(["a","h",22,"u",["f"],null,null])", found},
            {R"(["a","h",22,"u",["f"],"/k",null,["t"],[[1,"x",2]]])", full},
            {R"(["a","h",22,"u",["f"]])", "invalid length 5, expected struct FoundHost with 9 elements"},
            {R"(["a","h",22,"u",["f"],null])", "invalid length 6, expected struct FoundHost with 9 elements"},
            {R"(["a","h",22,"u",["f"],null,null,[],[],0])",
             "invalid length 10, expected fewer elements in array"},
            {R"({"label":"a","address":"h","port":22,"username":"u","folder":["f"],"forwards":[[1]]})",
             "invalid length 1, expected struct FoundForward with 3 elements"},
        });
}

TEST(SecretInputReader, ObjectAndArrayForms) {
    using vault::SecretClear;
    using vault::SecretKeep;
    using vault::SecretSet;
    // Keep and clear take a missing or null value and refuse anything else, so a text sent with
    // keep is an error, not ignored. Set needs a text, which may be empty, and tells a missing
    // value from a null one. The action may also be an object with exactly one key whose value is
    // null, but only in the object form: as the first array element it must be a text. The array
    // form needs both elements, even for keep.
    check_cases<SecretInput>(
        secret_input_from_value,
        {
            {R"({"action":"keep"})", SecretKeep{}},
            {R"({"action":"keep","value":null})", SecretKeep{}},
            {R"({"action":"clear"})", SecretClear{}},
            {R"({"action":"set","value":""})", SecretSet{""}},
            {R"({"action":"set","value":"pw","note":[1,{}]})", SecretSet{"pw"}},
            {R"({"action":{"set":null},"value":"pw"})", SecretSet{"pw"}},
            {R"({"action":{"keep":null}})", SecretKeep{}},
            {R"({"action":"set"})", "missing field `value`"},
            {R"({"action":"set","value":null})", "invalid type: null, expected a string"},
            {R"({"value":"pw"})", "missing field `action`"},
            {R"({"action":"keep","value":"x"})",
             R"(invalid type: string "x", expected unit variant SecretInput::Keep)"},
            {R"({"action":"clear","value":0})",
             "invalid type: integer `0`, expected unit variant SecretInput::Clear"},
            {R"({"action":{"set":null,"keep":null}})", "invalid value: map, expected map with a single key"},
            {R"({"action":{}})", "invalid value: map, expected map with a single key"},
            {R"({"action":{"set":1},"value":"pw"})", "invalid type: integer `1`, expected unit"},
            {R"({"action":{"Set":null}})", "unknown variant `Set`, expected one of `keep`, `clear`, `set`"},
            {R"({"action":5})", "invalid type: integer `5`, expected string or map"},
            {R"({"action":"Set","value":"x"})",
             "unknown variant `Set`, expected one of `keep`, `clear`, `set`"},
            {R"("keep")", R"(invalid type: string "keep", expected adjacently tagged enum SecretInput)"},
            {"null", "invalid type: null, expected adjacently tagged enum SecretInput"},
            {R"(["set","x"])", SecretSet{"x"}},
            {R"(["keep",null])", SecretKeep{}},
            {R"(["clear",null])", SecretClear{}},
            {R"([])", "invalid length 0, expected adjacently tagged enum SecretInput"},
            {R"(["keep"])", "invalid length 1, expected adjacently tagged enum SecretInput"},
            {R"(["set","a","b"])", "invalid length 3, expected fewer elements in array"},
            {R"(["keep","x"])", R"(invalid type: string "x", expected unit variant SecretInput::Keep)"},
            {R"(["set",null])", "invalid type: null, expected a string"},
            {R"([{"set":null},"x"])", "invalid type: map, expected variant identifier"},
            {R"(["Keep",null])", "unknown variant `Keep`, expected one of `keep`, `clear`, `set`"},
        });
}

// Keys and action names match by exact case. A key such as "Action" counts as Other and is
// skipped, so the failure it leads to is a missing `action`, whereas a wrongly cased action name
// fails itself.
TEST(SecretInputReader, MemberKeysAndActionNames) {
    EXPECT_EQ(secret_input_key_id("action"), SecretInputKey::Tag);
    EXPECT_EQ(secret_input_key_id("value"), SecretInputKey::Content);
    EXPECT_EQ(secret_input_key_id("Action"), SecretInputKey::Other);
    EXPECT_EQ(secret_input_key_id("Value"), SecretInputKey::Other);
    EXPECT_EQ(secret_input_action_id(json::Value("set")), 2u);
    EXPECT_EQ(secret_input_action_id(json::Value("Set")).error().message,
              "unknown variant `Set`, expected one of `keep`, `clear`, `set`");
}

// A parsed object meets its keys in byte order, so `action` comes before `value` however the text
// was written. Content holds a list of entries instead, and only by building one can these cases
// put the value first or repeat a key.
TEST(SecretInputReader, FromBufferedContentKeepsOrderAndDuplicates) {
    using json::Content;
    auto entry = [](const char* key, Content value) {
        return json::ContentEntry{Content::owned(key), std::move(value)};
    };
    // The value before the action, as text may give it.
    auto late = secret_input_from_content(
        Content::map({entry("value", Content::owned("pw")), entry("action", Content::owned("set"))}));
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, SecretInput(vault::SecretSet{"pw"}));
    // A repeated action is refused rather than settled in favour of the first or last one, even
    // though both names are valid.
    auto twice = secret_input_from_content(
        Content::map({entry("action", Content::owned("keep")), entry("action", Content::owned("clear"))}));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `action`");
    // The same excess element is worded differently by the two entry points: this one says "2
    // elements in sequence", while secret_input_from_value says "fewer elements in array".
    auto long_seq = secret_input_from_content(
        Content::seq({Content::owned("set"), Content::owned("a"), Content::owned("b")}));
    ASSERT_FALSE(long_seq);
    EXPECT_EQ(long_seq.error().message, "invalid length 3, expected 2 elements in sequence");
}

TEST(HostAuthInputReader, TaggedFormsAndTheirFaults) {
    using vault::HostAuthInputIdentity;
    using vault::HostAuthInputInline;
    // The initialisers follow declaration order, username, password, key id, which is also the
    // order of the array form after the kind.
    HostAuthInputInline full{"u", vault::SecretSet{"pw"}, some_id()};
    // In the array form the kind is taken off first, and lengths count what remains: ["identity"]
    // reports 0, and the five-element inline row reports 4. Every inline field may be left out,
    // but identity needs its id. In an object the kind may be written last. An over-long password
    // array fails here with the wording of secret_input_from_content, and an empty object passes
    // as the unit under an action name.
    check_cases<HostAuthInput>(
        host_auth_input_from_value,
        {
            {R"({"kind":"inline"})", HostAuthInputInline{}},
            {R"({"kind":"inline","key_id":null,"other":{}})", HostAuthInputInline{}},
            {with_id(
                 R"({"username":"u","password":{"action":"set","value":"pw"},"key_id":"ID","kind":"inline"})"),
             full},
            {with_id(R"(["inline","u",["set","pw"],"ID"])"), full},
            {R"(["inline"])", HostAuthInputInline{}},
            {R"(["inline","u"])", HostAuthInputInline{.username = "u"}},
            {R"({"kind":"inline","password":{"action":{"clear":{}}}})",
             HostAuthInputInline{.password = vault::SecretClear{}}},
            {R"({"kind":"inline","username":null})", "invalid type: null, expected a string"},
            {R"({"kind":"inline","password":null})",
             "invalid type: null, expected adjacently tagged enum SecretInput"},
            {R"({"kind":"inline","password":"keep"})",
             R"(invalid type: string "keep", expected adjacently tagged enum SecretInput)"},
            {R"({"kind":"inline","password":["set","pw","x"]})",
             "invalid length 3, expected 2 elements in sequence"},
            {R"({"kind":"inline","password":{"action":"keep","value":"x"}})",
             R"(invalid type: string "x", expected unit variant SecretInput::Keep)"},
            {R"(["inline","u",["keep",null],null,5])", "invalid length 4, expected 3 elements in sequence"},
            {with_id(R"({"kind":"identity","identity_id":"ID"})"), HostAuthInputIdentity{some_id()}},
            {with_id(R"({"identity_id":"ID","kind":"identity"})"), HostAuthInputIdentity{some_id()}},
            {with_id(R"(["identity","ID"])"), HostAuthInputIdentity{some_id()}},
            {R"({"kind":"identity"})", "missing field `identity_id`"},
            {with_id(R"({"identity_id":"ID","username":"u"})"), "missing field `kind`"},
            {R"(["identity"])",
             "invalid length 0, expected struct variant HostAuthInput::Identity with 1 element"},
            {with_id(R"(["identity","ID",1])"), "invalid length 2, expected 1 element in sequence"},
            {R"([])", "missing field `kind`"},
            {R"({"kind":"identity","identity_id":5})",
             "invalid type: integer `5`, expected a formatted UUID string"},
            {R"({"kind":"identity","identity_id":"x"})",
             "UUID parsing failed: invalid character: found `x` at 0"},
            {R"({"kind":"Inline"})", "unknown variant `Inline`, expected `inline` or `identity`"},
            {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
            {R"([{"inline":null}])", "invalid type: map, expected variant identifier"},
            {R"("inline")",
             R"(invalid type: string "inline", expected internally tagged enum HostAuthInput)"},
        });
}

TEST(IdentityInputReader, PasswordTakesOnlySecretShapes) {
    // The password is left at its default, which the rows below require to equal an explicit keep:
    // a password that isn't mentioned stays unchanged.
    IdentityInput keep{.username = "u"};
    IdentityInput set{.username = "u", .password = vault::SecretSet{"x"}};
    // Null does not mean keep; leaving the key out does. ["keep"] fails too, because a secret in
    // array form needs its second element. The over-long password has the "array" wording here,
    // not the "sequence" wording seen under HostAuthInput. In the array form username is at
    // position 2, so two elements stop with length 2.
    check_cases<IdentityInput>(
        identity_input_from_value,
        {
            {R"({"username":"u"})", keep},
            {R"({"username":"u","password":{"action":"keep"}})", keep},
            {R"({"username":"u","password":["keep",null]})", keep},
            {R"({"username":"u","password":["set","x"]})", set},
            {R"({"username":"u","password":null})",
             "invalid type: null, expected adjacently tagged enum SecretInput"},
            {R"({"username":"u","password":["keep"]})",
             "invalid length 1, expected adjacently tagged enum SecretInput"},
            {R"({"username":"u","password":["set","x","y"]})",
             "invalid length 3, expected fewer elements in array"},
            {R"({"label":"L"})", "missing field `username`"},
            {R"([null,"L"])", "invalid length 2, expected struct IdentityInput with 5 elements"},
            {R"([null,"","u"])", keep},
            {R"([null,"","u",["set","x"],null])", set},
        });
}

// The samples in the shared fixture are what the front-end's input types allow
// (its test checks them against those types); each must read here.
TEST(InputSamples, EveryFrontEndFormReads) {
    std::ifstream file(std::string(kelvo::testing::source_dir()) + "/tests/golden/inputs/accepted.json");
    // Stops here if the file can't be opened; otherwise the text would be empty and the failure
    // would look like a JSON fault.
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    auto samples = json::parse_value(text.str());
    // The root maps a type name to an array of samples, and as_object() below depends on this
    // check.
    ASSERT_TRUE(samples && samples->is_object());

    using Reader = std::function<std::optional<std::string>(const json::Value&)>;
    // The readers return different Decoded types, so each is wrapped to give one result: nothing
    // on success, the message on failure. The record is dropped, as only acceptance matters here.
    auto reader = [](auto read) -> Reader {
        return [read](const json::Value& v) -> std::optional<std::string> {
            auto got = read(v);
            if (got) return std::nullopt;
            return got.error().message;
        };
    };
    // Keys must match the type names used in the sample file. A new type in that file needs an
    // entry here, and an entry here needs samples there.
    const std::map<std::string, Reader, std::less<>> readers = {
        {"HostInput", reader(host_input_from_value)},
        {"PortForwardInput", reader(port_forward_input_from_value)},
        {"GroupInput", reader(group_input_from_value)},
        {"IdentityInput", reader(identity_input_from_value)},
        {"SnippetInput", reader(snippet_input_from_value)},
        {"ForwardTarget", reader(forward_target_from_value)},
        {"FileVersion", reader(file_version_from_value)},
        {"FoundHost", reader(found_host_from_value)},
        {"AiAsk", reader(ai_ask_from_value)},
        {"SecretInput", reader(secret_input_from_value)},
        {"HostAuthInput", reader(host_auth_input_from_value)},
        {"PromptReply", reader(prompt_reply_from_value)},
        {"KeyKind", reader(model::key_kind_from_value)},
    };
    for (const auto& [name, list] : samples->as_object()) {
        auto found = readers.find(name);
        // Has to be fatal and come first, since found->second is used below.
        ASSERT_NE(found, readers.end()) << name;
        ASSERT_TRUE(list.is_array()) << name;
        for (const auto& sample : list.as_array()) {
            auto fault = found->second(sample);
            // Not fatal, so one run lists all the samples that are refused. *fault is evaluated
            // only when the check fails, which is when it holds a message.
            EXPECT_FALSE(fault) << name << ": " << json::write_compact(sample) << ": " << *fault;
        }
    }
    // The loop has shown that each name in the file has a reader. Names are unique on both sides,
    // so equal counts also prove the reverse: no reader is without an entry in the file.
    EXPECT_EQ(samples->as_object().size(), readers.size());
}

}  // namespace
}  // namespace kelvo::app::payload
