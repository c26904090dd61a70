// Record readers on the three paths: JSON text (with positions), JSON values
// (keys visited in byte order) and buffered content (entries in input order).

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/reader.h"
#include "core/model/records_json.h"

namespace kelvo::model {
namespace {

// A quoted UUID as JSON text, 38 characters with its quotes. Being a macro, it joins with the
// literals around it. The columns expected below count these characters, so a change of length
// moves them.
#define ID "\"11111111-1111-4111-8111-111111111111\""
#define ID2 "\"22222222-2222-4222-8222-222222222222\""

// One input and what each path gives: "" for success; "=" for the text
// message without its position. `column` is where the text path reports (line 1).
struct Row {
    // Must be well-formed JSON on one line, even in a row that expects a failure: check() also
    // parses it to a value and to buffered content before it calls the readers for those.
    std::string input;
    std::string text;
    // Counted from 1 and ignored when text is empty. In {"port":65536} the number fills columns 9
    // to 13, and the fault is reported at 13, its last digit.
    int column;
    // Needs its own message where a key is repeated, because a JSON value holds one entry per key,
    // or where several fields are faulty, because byte order decides which is met first.
    std::string value = "=";
    std::string content = "=";
};

// The three readers of one record type, held as plain function pointers so that check() can run
// the same rows through each. The order in the braces is text, value, content.
template <class T>
struct Readers {
    Decoded<T> (*text)(std::string_view);
    Decoded<T> (*value)(const json::Value&);
    Decoded<T> (*content)(json::Content);
};

// Turns a result into the form used in the rows: an empty string for success, else the error text.
// The decoded record is dropped, so tests that care about field values call a reader themselves.
template <class T>
std::string outcome(const Decoded<T>& result) {
    return result ? std::string() : result.error().text();
}

// Runs each row through the three readers. A failed ASSERT leaves the whole function, so an input
// that cannot be parsed also stops the rows after it; a wrong message only marks the test as
// failed and the loop goes on.
template <class T>
void check(const Readers<T>& readers, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // Only text failures carry a position, so it is added here and the row's message stays
        // usable for the other two paths.
        std::string text_expected =
            row.text.empty() ? "" : row.text + " at line 1 column " + std::to_string(row.column);
        EXPECT_EQ(outcome(readers.text(row.input)), text_expected) << "text path";

        // Parsing to a value drops the earlier of two equal keys before the record reader runs:
        // with kind given as inline and then as identity, the reader sees identity alone.
        auto value = json::parse_value(row.input);
        ASSERT_TRUE(value) << value.error().text();
        EXPECT_EQ(outcome(readers.value(*value)), row.value == "=" ? row.text : row.value) << "value path";

        // Buffered content keeps both entries of a repeated key, so duplicates are still reported
        // on this path.
        json::Reader in(row.input);
        auto content = in.read_content();
        ASSERT_TRUE(content) << content.error().text();
        EXPECT_EQ(outcome(readers.content(std::move(*content))), row.content == "=" ? row.text : row.content)
            << "content path";
    }
}

// Shared by the object rows and the array rows for hosts.
const Readers<Host> host_readers{host_from_json, host_from_value, host_from_content};

// These pieces have no comma at either end, so each row writes its own. HOST_HEAD is 69
// characters, AUTH 39 and TIMES 29: a host without port closes at 1 + 69 + 1 + 39 + 1 + 29 + 1 =
// 141, the column expected for the missing field.
#define HOST_HEAD "\"id\":" ID ",\"label\":\"l\",\"address\":\"a\""
#define AUTH "\"auth\":{\"kind\":\"inline\",\"username\":\"u\"}"
#define TIMES "\"created_at\":1,\"updated_at\":2"

TEST(RecordRead, HostDefaultsAndRoundTrip) {
    // Leaves out the optional keys; the checks below pin what each becomes. Port 0 is a legal u16
    // and is kept, not taken for a missing port.
    auto host = host_from_json("{" HOST_HEAD ",\"port\":0," AUTH "," TIMES "}");
    ASSERT_TRUE(host) << host.error().text();
    EXPECT_EQ(host->port, 0);
    EXPECT_FALSE(host->group_id);
    EXPECT_TRUE(host->tags.empty());
    EXPECT_FALSE(host->startup_snippet_id);
    EXPECT_FALSE(host->os);
    EXPECT_FALSE(host->pinned);
    EXPECT_TRUE(host->forwards.empty());
    EXPECT_FALSE(host->agent_forwarding);
    auto& auth = std::get<HostAuthInline>(host->auth);
    EXPECT_EQ(auth.username, "u");
    EXPECT_FALSE(auth.password);
    EXPECT_FALSE(auth.key_id);

    std::string out;
    host_to_json(*host, out);
    // False flags and empty forwards are not written, and reading fills them in again, which is
    // why the host read back equals the first one.
    EXPECT_EQ(out.find("pinned"), std::string::npos);
    EXPECT_EQ(out.find("forwards"), std::string::npos);
    EXPECT_EQ(out.find("agent_forwarding"), std::string::npos);
    EXPECT_EQ(*host_from_json(out), *host);
}

TEST(RecordRead, HostAcceptsOtherFormsAndSkipsUnknownKeys) {
    // Tag last, UUIDs in other forms, a misspelt key with a nested value, the
    // forwards element in array form, os in array form.
    auto host = host_from_json(
        "{\"ID\":5,\"id\":\"{11111111-1111-4111-8111-111111111111}\",\"label\":\"l\",\"address\":\"a\","
        "\"port\":22,"
        "\"auth\":{\"username\":\"u\",\"extra\":[{}],\"kind\":\"inline\"},\"colour\":{\"a\":[1,2,{\"b\":null}"
        "]},"
        "\"group_id\":\"URN:UUID:22222222-2222-4222-8222-222222222222\",\"os\":[\"ubuntu\",null,\"Ubuntu\"],"
        "\"forwards\":[[" ID ",\"\",80,\"localhost\",8080,true]]," TIMES "}");
    // Keys match by exact case, so ID with its number is skipped as unknown instead of failing as
    // a bad UUID.
    ASSERT_TRUE(host) << host.error().text();
    EXPECT_EQ(uuid_to_string(host->id), "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(uuid_to_string(*host->group_id), "22222222-2222-4222-8222-222222222222");
    EXPECT_EQ(host->os, (HostOs{"ubuntu", std::nullopt, "Ubuntu"}));
    ASSERT_EQ(host->forwards.size(), 1u);
    // The sixth array element fills auto_open; in the object form its key is auto.
    EXPECT_TRUE(host->forwards[0].auto_open);
    EXPECT_EQ(std::get<HostAuthInline>(host->auth).username, "u");
    std::string out;
    host_to_json(*host, out);
    // Unknown keys are dropped, not carried along, so reading and writing a record loses them.
    EXPECT_EQ(out.find("colour"), std::string::npos);
    // rfind from position 0 can match only at the start, so this checks that the output begins
    // with id, printed without the braces it was read with.
    EXPECT_EQ(out.rfind("{\"id\":\"11111111-1111-4111-8111-111111111111\"", 0), 0u);
}

// A bad value is reported where the value ends, a repeated host key at the end of its second name,
// and a missing field at the closing brace of its object. Faults in the fields of auth other than
// kind appear at the closing brace of auth.
TEST(RecordRead, HostFailures) {
    // Type is checked before range: 2.2e1 fails as floating point `22.0`. 18446744073709551616 is
    // one past the largest u64 and is read as floating point, while 9223372036854775808 still fits
    // u64 and fails as an integer out of range for i64. In the array form of auth the tag is not
    // counted, so ["identity"] has length 0. A repeated username is reported at column 55, the end
    // of auth; on the value path one entry is left, auth is accepted and the host then lacks id.
    check(
        host_readers,
        {
            {"{" HOST_HEAD ",\"port\":22," AUTH "," TIMES "}", "", 0},
            {"{" HOST_HEAD "," AUTH "," TIMES "}", "missing field `port`", 141},
            {"{" HOST_HEAD ",\"Port\":22," AUTH "," TIMES "}", "missing field `port`", 151},
            {"{" HOST_HEAD ",\"port\":22,\"port\":22," AUTH "," TIMES "}", "duplicate field `port`", 87, ""},
            {"{\"port\":65536}", "invalid value: integer `65536`, expected u16", 13},
            {"{\"port\":-1}", "invalid value: integer `-1`, expected u16", 10},
            {"{\"port\":22.0}", "invalid type: floating point `22.0`, expected u16", 12},
            {"{\"port\":2.2e1}", "invalid type: floating point `22.0`, expected u16", 13},
            {"{\"port\":18446744073709551616}",
             "invalid type: floating point `1.8446744073709552e19`, expected u16", 28},
            {"{\"created_at\":1.5}", "invalid type: floating point `1.5`, expected i64", 17},
            {"{\"created_at\":1e3}", "invalid type: floating point `1000.0`, expected i64", 17},
            {"{\"created_at\":9223372036854775808}",
             "invalid value: integer `9223372036854775808`, expected i64", 33},
            {"{\"tags\":null}", "invalid type: null, expected a sequence", 12},
            {"{\"tags\":[\"a\",1]}", "invalid type: integer `1`, expected a string", 14},
            {"{\"group_id\":null,\"id\":5}", "invalid type: integer `5`, expected a formatted UUID string",
             23},
            {"{\"id\":\"1234\"}", "UUID parsing failed: invalid length: found 4", 12},
            {"{\"auth\":\"inline\"}",
             "invalid type: string \"inline\", expected internally tagged enum HostAuth", 16},
            {"{\"auth\":{\"kind\":\"other\"}}", "unknown variant `other`, expected `inline` or `identity`",
             23},
            {"{\"auth\":{\"kind\":\"Inline\"}}", "unknown variant `Inline`, expected `inline` or `identity`",
             24},
            {"{\"auth\":{\"kind\":1}}", "invalid type: integer `1`, expected variant identifier", 17},
            {"{\"auth\":{\"kind\":\"inline\"}}", "missing field `username`", 25},
            {"{\"auth\":{\"username\":\"u\"}}", "missing field `kind`", 24},
            {"{\"auth\":{\"kind\":\"inline\",\"kind\":\"inline\"}}", "duplicate field `kind`", 31,
             "missing field `username`"},
            {"{\"auth\":{\"kind\":\"inline\",\"username\":\"u\",\"username\":\"v\"}}",
             "duplicate field `username`", 55, "missing field `id`", "="},
            {"{\"auth\":[]}", "missing field `kind`", 10},
            {"{\"auth\":[\"identity\"]}",
             "invalid length 0, expected struct variant HostAuth::Identity with 1 element", 20},
            {"{\"auth\":[\"inline\",\"u\",null,null,\"x\"]}",
             "invalid length 4, expected 3 elements in sequence", 36},
            {"{\"os\":{\"name\":\"n\"}}", "missing field `id`", 18},
            {"null", "invalid type: null, expected struct Host", 4},
            {"\"h\"", "invalid type: string \"h\", expected struct Host", 3},
            // Keys are met in byte order on the value path, so the first fault differs.
            {"{\"updated_at\":\"x\",\"created_at\":true}", "invalid type: string \"x\", expected i64", 17,
             "invalid type: boolean `true`, expected i64"},
        });
}

// The tag-first form is read straight into the variant; anything unusual in it
// must give exactly what the buffered reading gives.
TEST(RecordRead, HostAuthTagFirst) {
    // HostAuth is read alone here, so columns start at its own brace and no host field can add a
    // fault.
    const Readers<HostAuth> readers{host_auth_from_json, host_auth_from_value, host_auth_from_content};
    // A field fault is placed at the closing brace even when the tag comes first: for password 5
    // the number is at column 44 and the report at 45. A second kind is reported at its name,
    // column 38. On the value path the later kind wins, so the variant is identity and identity_id
    // is missing. Fields the chosen variant does not have, such as username beside identity, are
    // skipped.
    check(readers, {
                       {"{\"kind\":\"inline\",\"username\":\"u\",\"extra\":1}", "", 0},
                       {"{\"kind\":\"identity\",\"identity_id\":" ID ",\"username\":\"u\"}", "", 0},
                       {"{\"kind\":\"inline\",\"username\":\"u\",\"password\":5}",
                        "invalid type: integer `5`, expected a string", 45},
                       {"{\"kind\":\"identity\",\"identity_id\":\"x\"}",
                        "UUID parsing failed: invalid character: found `x` at 0", 37},
                       {"{\"kind\":\"inline\",\"username\":\"u\",\"kind\":\"identity\"}",
                        "duplicate field `kind`", 38, "missing field `identity_id`"},
                       {"{\"kind\":\"inline\",\"username\":\"u\",\"key_id\":null,\"key_id\":null}",
                        "duplicate field `key_id`", 60, ""},
                   });

    auto inline_auth =
        host_auth_from_json("{\"kind\":\"inline\",\"username\":\"u\",\"password\":\"p\",\"key_id\":" ID "}");
    ASSERT_TRUE(inline_auth) << inline_auth.error().text();
    const auto& in = std::get<HostAuthInline>(*inline_auth);
    EXPECT_EQ(in.username, "u");
    EXPECT_EQ(in.password, "p");
    EXPECT_EQ(uuid_to_string(*in.key_id), "11111111-1111-4111-8111-111111111111");
    // White space before the object and around colons and commas must not change the result.
    auto identity = host_auth_from_json(" {\"kind\" : \"identity\" , \"identity_id\" : " ID2 " } ");
    ASSERT_TRUE(identity) << identity.error().text();
    EXPECT_EQ(uuid_to_string(std::get<HostAuthIdentity>(*identity).identity_id),
              "22222222-2222-4222-8222-222222222222");

    // Syntax faults and a deep unknown value, which the value path cannot hold.
    struct Case {
        std::string input;
        std::string fault;
    };
    // The extra value starts at column 41. The auth object is level 1, so 126 brackets reach 127
    // levels and the next one, at column 167, is refused, even though its key is unknown and the
    // value would only be skipped.
    const Case syntax[] = {
        {"{\"kind\":\"inline\",\"username\":\"u\",}", "trailing comma at line 1 column 33"},
        {"{\"kind\":\"inline\",\"username\":\"u\"", "EOF while parsing an object at line 1 column 31"},
        {"{\"kind\":\"inline\",\"username\":\"u\",\"extra\":" + std::string(130, '[') +
             std::string(130, ']') + "}",
         "recursion limit exceeded at line 1 column 167"},
    };
    // The position is part of the expected text here. check() does not fit these inputs, because
    // it would stop at its own parse.
    for (const Case& c : syntax) EXPECT_EQ(outcome(host_auth_from_json(c.input)), c.fault) << c.input;
}

// The first seven host fields in order, up to auth, without the closing bracket: 73 characters.
#define HOST_ARRAY_7 "[" ID ",\"l\",\"a\",22,null,[],[\"inline\",\"u\"]"

// The length in the message is not the number of elements given. A missing element with a default
// is filled in and counted, and the message holds the index of the first one without a default.
// After seven elements, startup_snippet_id, os, pinned, forwards and agent_forwarding are
// defaulted, created_at at index 12 is missing, and the message says 12.
TEST(RecordRead, HostArrayForm) {
    // With five elements tags is defaulted and auth, at index 6, is missing. For one element too
    // many the paths part: text stops at the extra one, column 104, without a count, while the
    // other two count all 15.
    check(host_readers,
          {
              {HOST_ARRAY_7 ",null,null,false,[],false,1,2]", "", 0},
              {HOST_ARRAY_7 "]", "invalid length 12, expected struct Host with 14 elements", 74},
              {"[" ID ",\"l\",\"a\",22,null]", "invalid length 6, expected struct Host with 14 elements", 56},
              {HOST_ARRAY_7 ",null,null,false,[],false,1]",
               "invalid length 13, expected struct Host with 14 elements", 101},
              {HOST_ARRAY_7 ",null,null,false,[],false,1,2,3]", "trailing characters", 104,
               "invalid length 15, expected fewer elements in array",
               "invalid length 15, expected 14 elements in sequence"},
          });
}

TEST(RecordRead, PortForward) {
    const Readers<PortForward> readers{port_forward_from_json, port_forward_from_value,
                                       port_forward_from_content};
    // An array with the id alone gives length 2: label at index 1 is defaulted, local_port at
    // index 2 is not. A default covers absence only, so a null label still fails. The last field
    // may be left out of both forms, so five elements are enough.
    check(readers,
          {
              {"{\"id\":" ID ",\"local_port\":1,\"remote_host\":\"h\",\"remote_port\":2}", "", 0},
              {"[" ID ",\"\",1,\"h\",2]", "", 0},
              {"{\"id\":" ID ",\"label\":null}", "invalid type: null, expected a string", 57},
              {"{\"id\":" ID ",\"local_port\":1,\"remote_host\":\"h\"}", "missing field `remote_port`", 78},
              {"[" ID "]", "invalid length 2, expected struct PortForward with 6 elements", 40},
              {"[" ID ",\"\",1,\"h\",2,true,1]", "trailing characters", 57,
               "invalid length 7, expected fewer elements in array",
               "invalid length 7, expected 6 elements in sequence"},
          });
    auto forward = port_forward_from_json("[" ID ",\"x\",1,\"h\",2]");
    ASSERT_TRUE(forward);
    EXPECT_FALSE(forward->auto_open);
}

TEST(RecordRead, GroupIdentitySnippetHostOs) {
    const Readers<Group> groups{group_from_json, group_from_value, group_from_content};
    // Length 1 for the id alone but 3 once the name is there: name has no default, while parent_id
    // does and is counted before created_at is missed. A first parent_id of null still counts as
    // seen, so the second is a duplicate.
    check(groups,
          {
              {"{\"id\":" ID ",\"name\":\"g\",\"parent_id\":null," TIMES "}", "", 0},
              {"{}", "missing field `id`", 2},
              {"[]", "invalid length 0, expected struct Group with 5 elements", 2},
              {"[" ID "]", "invalid length 1, expected struct Group with 5 elements", 40},
              {"[" ID ",\"g\"]", "invalid length 3, expected struct Group with 5 elements", 44},
              {"{\"id\":" ID ",\"Name\":\"g\"," TIMES "}", "missing field `name`", 86},
              {"{\"id\":" ID ",\"parent_id\":null,\"parent_id\":" ID2 "}", "duplicate field `parent_id`", 73,
               "missing field `name`"},
              {"\"g\"", "invalid type: string \"g\", expected struct Group", 3},
              {"{\"id\":5,\"name\":1}", "invalid type: integer `5`, expected a formatted UUID string", 7},
          });
    const Readers<Identity> identities{identity_from_json, identity_from_value, identity_from_content};
    // Leaving out password and key_id, or giving both as null, ends at the same length 5, the
    // index of created_at. An empty label is a value, not a missing field.
    check(identities,
          {
              {"{\"id\":" ID ",\"label\":\"\",\"username\":\"u\"," TIMES "}", "", 0},
              {"{\"id\":" ID ",\"label\":\"\"}", "missing field `username`", 56},
              {"[" ID ",\"l\",\"u\"]", "invalid length 5, expected struct Identity with 7 elements", 48},
              {"[" ID ",\"l\",\"u\",null,null]", "invalid length 5, expected struct Identity with 7 elements",
               58},
              {"[" ID ",\"l\",\"u\",null,null,1,2,3]", "trailing characters", 63,
               "invalid length 8, expected fewer elements in array",
               "invalid length 8, expected 7 elements in sequence"},
          });
    const Readers<Snippet> snippets{snippet_from_json, snippet_from_value, snippet_from_content};
    // Description and targets may be absent but not null. Package and targets are at indexes 4 and
    // 5, so the rows with four and with five elements both report 6. A bad UUID in targets is
    // reported at that element, column 59.
    check(snippets,
          {
              {"{\"id\":" ID ",\"name\":\"n\",\"script\":\"\"," TIMES "}", "", 0},
              {"{\"id\":" ID ",\"description\":null}", "invalid type: null, expected a string", 63},
              {"{\"id\":" ID ",\"targets\":null}", "invalid type: null, expected a sequence", 59},
              {"{\"id\":" ID ",\"targets\":[\"x\"]}",
               "UUID parsing failed: invalid character: found `x` at 0", 59},
              {"[" ID ",\"n\",\"\",\"s\"]", "invalid length 6, expected struct Snippet with 8 elements", 51},
              {"[" ID ",\"n\",\"\",\"s\",\"\"]", "invalid length 6, expected struct Snippet with 8 elements",
               54},
              {"7", "invalid type: integer `7`, expected struct Snippet", 1},
          });
    auto snippet = snippet_from_json("{\"id\":" ID ",\"name\":\"n\",\"script\":\"s\"," TIMES "}");
    ASSERT_TRUE(snippet);
    EXPECT_EQ(snippet->description, "");
    EXPECT_EQ(snippet->package, "");
    EXPECT_TRUE(snippet->targets.empty());

    const Readers<HostOs> systems{host_os_from_json, host_os_from_value, host_os_from_content};
    // Family is defaulted although it stands in the middle, so one element reports 2, the index of
    // name.
    check(systems, {
                       {"{\"id\":\"ubuntu\",\"name\":\"Ubuntu\"}", "", 0},
                       {"[\"ubuntu\"]", "invalid length 2, expected struct HostOs with 3 elements", 10},
                   });
}

TEST(RecordRead, SshKeyAndOrigin) {
    const Readers<SshKey> keys{ssh_key_from_json, ssh_key_from_value, ssh_key_from_content};
// Stops before encrypted, so that rows can leave out or spoil the fields after it.
#define KEY_HEAD \
    "\"id\":" ID \
    ",\"label\":\"k\",\"algorithm\":\"a\",\"private_key\":\"p\",\"public_key\":\"q\",\"fingerprint\":\"f\""
// The same fields and then encrypted: seven elements, 65 characters, no closing bracket.
#define KEY_ARRAY_7 "[" ID ",\"k\",\"a\",\"p\",\"q\",\"f\",false"
    // Origin is a name, or an object with that name as its single key and null as its value. For
    // {}, two keys or a number, the text path says only `expected value`, while the other two name
    // the wrong shape or type. In arrays passphrase (index 7) and sync (index 9) are defaulted, so
    // the lengths stop at 8 for origin and at 10 for created_at.
    check(keys,
          {
              {"{" KEY_HEAD ",\"encrypted\":false,\"origin\":\"generated\"," TIMES "}", "", 0},
              {"{" KEY_HEAD ",\"origin\":\"generated\"," TIMES "}", "missing field `encrypted`", 177},
              {"{" KEY_HEAD ",\"encrypted\":true,\"sync\":null}", "invalid type: null, expected a boolean",
               154},
              {"{\"label\":\"a\",\"label\":\"a\"}", "duplicate field `label`", 20, "missing field `id`", "="},
              {"{\"origin\":\"Generated\"}",
               "unknown variant `Generated`, expected `generated` or `imported`", 21},
              {"{\"origin\":{\"imported\":1}}", "invalid type: integer `1`, expected unit", 23},
              {"{\"origin\":{}}", "expected value", 12, "invalid value: map, expected map with a single key",
               "invalid value: map, expected map with a single key"},
              {"{\"origin\":{\"imported\":null,\"generated\":null}}", "expected value", 26,
               "invalid value: map, expected map with a single key",
               "invalid value: map, expected map with a single key"},
              {"{\"origin\":5}", "expected value", 11, "invalid type: integer `5`, expected string or map",
               "invalid type: integer `5`, expected string or map"},
              {KEY_ARRAY_7 "]", "invalid length 8, expected struct SshKey with 12 elements", 66},
              {KEY_ARRAY_7 ",null]", "invalid length 8, expected struct SshKey with 12 elements", 71},
              {KEY_ARRAY_7 ",null,\"imported\"]",
               "invalid length 10, expected struct SshKey with 12 elements", 82},
              {KEY_ARRAY_7 ",null,\"imported\",false,1,2,3]", "trailing characters", 93,
               "invalid length 13, expected fewer elements in array",
               "invalid length 13, expected 12 elements in sequence"},
          });
    auto key =
        ssh_key_from_json("{" KEY_HEAD ",\"encrypted\":true,\"origin\":{\"imported\":null}," TIMES "}");
    // The object form of origin gives the same result as the plain name, and the absent sync and
    // passphrase read as false and as no value.
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(key->origin, KeyOrigin::Imported);
    EXPECT_FALSE(key->sync);
    EXPECT_FALSE(key->passphrase);

    // Only the buffered path takes an empty object as the one-key origin's value.
    json::Reader in("{\"imported\":{}}");
    EXPECT_EQ(key_origin_from_content(*in.read_content()), KeyOrigin::Imported);
    // Column 12 is the colon, one before the brace that is refused.
    EXPECT_EQ(outcome(key_origin_from_json("{\"imported\":{}}")),
              "invalid type: map, expected unit at line 1 column 12");
    EXPECT_EQ(outcome(key_origin_from_value(*json::parse_value("{\"imported\":{}}"))),
              "invalid type: map, expected unit");
}

TEST(RecordRead, KnownHost) {
    const Readers<KnownHost> readers{known_host_from_json, known_host_from_value, known_host_from_content};
    // Length 4 equals the number of elements given, since fingerprint, the next one, has no
    // default. With port repeated, the value path holds a single port and goes on to miss host.
    // The unknown x is skipped together with its array.
    check(readers,
          {
              {"{\"host\":\"h\",\"port\":22,\"algorithm\":\"a\",\"public_key\":\"k\",\"fingerprint\":\"f\","
               "\"added_at\":1,"
               "\"x\":[]}",
               "", 0},
              {"{\"host\":\"h\",\"port\":22,\"algorithm\":\"a\",\"public_key\":\"k\",\"fingerprint\":\"f\"}",
               "missing field `added_at`", 73},
              {"{\"port\":1,\"port\":2}", "duplicate field `port`", 16, "missing field `host`", "="},
              {"[\"h\",22,\"a\",\"k\"]", "invalid length 4, expected struct KnownHost with 6 elements", 16},
          });
}

}  // namespace
}  // namespace kelvo::model
