/*
 * Takes sample structs from JSON to C++ values and back. Text goes through parseJson to a Json, a
 * JsonReader pulls members out of it by name and kind, and a struct's static read puts them
 * together; toJson goes the other way with a JsonWriter, and dumpJson makes text again. A failed
 * read throws a JsonError with the member's path and the kind of fault. Several tests start from
 * validRecord and change members of it; many of its values carry the word SECRET, so that a leak
 * into an error text can be found by searching.
 */
#include "base/Json.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

enum class Role { host, peer };
// One table serves both directions, text to value when reading and value to text when writing. The
// match is exact: "Host" is an unknown value.
constexpr std::array<JsonEnum<Role>, 2> kRoles{{{Role::host, "host"}, {Role::peer, "peer"}}};

// The field tmpl is called jobTemplate in JSON, and error paths use the JSON name. The defaulted
// == lets a round trip be compared as a whole.
struct Options {
  std::int64_t copies = 1;
  std::optional<Bytes> tmpl;
  bool operator==(const Options&) const = default;

  static Options read(const JsonReader& r) {
    return {r.requiredInt("copies"), r.optionalBytes("jobTemplate")};
  }
  Json toJson() const {
    // An empty optional leaves the member out, whereas an optional holding zero bytes is written
    // as "". The two must stay apart for the round trip to hold.
    return JsonWriter().set("copies", copies).setOptional("jobTemplate", tmpl).json();
  }
};

struct Item {
  std::string id;
  double at = 0;
  bool operator==(const Item&) const = default;
  static Item read(const JsonReader& r) { return {r.requiredString("id"), r.requiredDouble("at")}; }
  Json toJson() const { return JsonWriter().set("id", id).set("at", at).json(); }
};

// A record with a field of every kind.
struct Record {
  std::string id;
  std::string relay;
  Role role = Role::host;
  Bytes key;
  std::uint16_t localPort = 0;
  bool revoked = false;
  std::optional<std::string> localQueue;
  std::optional<bool> readOnly;
  std::optional<Role> lastRole;
  std::optional<std::int64_t> number;
  std::optional<std::string> mirror;
  Options options;
  std::optional<Options> extra;
  std::vector<Item> items;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const Record&) const = default;

  static Record read(const JsonReader& r) {
    Record out;
    out.id = r.required<std::string>("id");
    out.relay = r.requiredUrl("relay");
    out.role = r.requiredEnum("role", kRoles);
    out.key = r.requiredBytes("key");
    // fail throws with a path and a kind like the reader's own checks, so a rule of the record,
    // here 32 bytes, is reported like any other fault. A valid text of 8 unpadded Base64
    // characters gives 6 bytes and ends up here.
    if (out.key.size() != 32) r.fail("key", "wrong length");
    // The template argument sets the range: 65535 is the highest value taken, and 65536 is refused
    // instead of wrapping to 0.
    out.localPort = r.requiredInt<std::uint16_t>("localPort");
    out.revoked = r.requiredBool("revoked");
    out.localQueue = r.optional<std::string>("localQueue");
    out.readOnly = r.optionalBool("readOnly");
    out.lastRole = r.optionalEnum("lastRole", kRoles);
    out.number = r.optionalInt("number");
    out.mirror = r.optionalUrl("mirror");
    // Options::read gets a reader that knows where it is, so it asks for "copies" and a fault
    // there is reported as options.copies. Arrays add the index, as in items[1].id.
    out.options = r.requiredObject("options", Options::read);
    out.extra = r.optionalObject("extra", Options::read);
    out.items = r.requiredArray("items", Item::read);
    out.tags = r.optionalList<std::string>("tags");
    return out;
  }
  Json toJson() const {
    JsonWriter w;
    w.set("id", id)
        .set("relay", relay)
        .setEnum("role", role, kRoles)
        .set("key", key)
        .set("localPort", localPort)
        .set("revoked", revoked)
        .setOptional("localQueue", localQueue)
        .setOptional("readOnly", readOnly)
        .setOptionalEnum("lastRole", lastRole, kRoles)
        .setOptional("number", number)
        .setOptional("mirror", mirror)
        .set("options", options.toJson())
        .setArray("items", items, [](const Item& item) { return item.toJson(); });
    if (extra) w.set("extra", extra->toJson());
    if (tags) w.set("tags", Json(*tags));
    return std::move(w).json();
  }
};

// The secret-looking values below must never appear in an error text.
const std::string kKeyBase64 = "U0VDUkVULUtFWS1TRUNSRVQtS0VZLVNFQ1JFVC1LRVk=";  // 32 bytes

// The first raw string ends right after the opening quote of key and the second starts with its
// closing quote, so the Base64 text lands between them. The optional members are left out for the
// tests to add, and the port sits on its upper limit.
Json validRecord() {
  return Json::parse(R"({
    "id": "SECRET-ID", "relay": "https://relay.example.org/base", "role": "peer",
    "key": ")" + kKeyBase64 +
                     R"(", "localPort": 65535, "revoked": false,
    "options": {"copies": 2},
    "items": [{"id": "SECRET-A", "at": 1.5}, {"id": "SECRET-B", "at": 2}],
    "unknownMember": {"ignored": true}
  })");
}

TEST(JsonReaderTest, ReadsEveryKindAndIgnoresUnknownMembers) {
  Json json = validRecord();
  Record r = Record::read(JsonReader(json));
  EXPECT_EQ(r.id, "SECRET-ID");
  EXPECT_EQ(r.relay, "https://relay.example.org/base");
  EXPECT_EQ(r.role, Role::peer);
  EXPECT_EQ(toString(r.key), "SECRET-KEY-SECRET-KEY-SECRET-KEY");
  EXPECT_EQ(r.localPort, 65535);
  EXPECT_FALSE(r.revoked);
  EXPECT_FALSE(r.localQueue);
  EXPECT_FALSE(r.readOnly);
  EXPECT_FALSE(r.lastRole);
  EXPECT_FALSE(r.extra);
  EXPECT_FALSE(r.tags);
  EXPECT_EQ(r.options, (Options{2, std::nullopt}));
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[1], (Item{"SECRET-B", 2.0}));
}

TEST(JsonReaderTest, NullMeansAbsentForOptionals) {
  Json json = validRecord();
  for (const char* key :
       {"localQueue", "readOnly", "lastRole", "number", "mirror", "extra", "tags"})
    json[key] = nullptr;
  json["options"]["jobTemplate"] = nullptr;
  Record r = Record::read(JsonReader(json));
  EXPECT_FALSE(r.localQueue || r.readOnly || r.lastRole || r.number || r.mirror || r.extra ||
               r.tags);
  EXPECT_FALSE(r.options.tmpl);
  // The member is still in the Json, with the value null; has counts that as absent.
  EXPECT_FALSE(JsonReader(json).has("localQueue"));
  EXPECT_TRUE(JsonReader(json).has("id"));
}

TEST(JsonReaderTest, WholeNumbersInIntegerFields) {
  // What counts is the value, not the spelling: 0.7e1 is 7 and has no fraction left, so it passes
  // where 80.5 would not.
  for (const char* text : {"7", "7.0", "7e0", "0.7e1"}) {
    Json json = parseJson(std::string(R"({"n": )") + text + "}");
    EXPECT_EQ(JsonReader(json).requiredInt("n"), 7) << text;
  }
  Json limits = Json::parse(
      R"({"max": 9223372036854775807, "min": -9223372036854775808, "u": 18446744073709551615})");
  JsonReader r(limits);
  EXPECT_EQ(r.requiredInt("max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r.requiredInt("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r.requiredInt<std::uint64_t>("u"), std::numeric_limits<std::uint64_t>::max());
  // A double cannot hold 2^63 - 1; both sides round to 2^63, so they compare equal.
  EXPECT_EQ(r.requiredDouble("max"), 9223372036854775807.0);
  Json port = Json::parse(R"({"a": 0, "b": 65535})");
  EXPECT_EQ(JsonReader(port).requiredInt<std::uint16_t>("a"), 0);
  EXPECT_EQ(JsonReader(port).requiredInt<std::uint16_t>("b"), 65535);
}

// change damages a valid record in one spot; path and kind are what the JsonError must then carry,
// compared exactly.
struct Fault {
  const char* name;
  std::function<void(Json&)> change;
  std::string path, kind;
};

TEST(JsonReaderTest, FaultTable) {
  // Null in a required member counts as missing, and a value of another JSON type is a wrong type.
  // A value of the right type can still fail: 80.5 is a number but not an integer, 1e300 has no
  // fraction but exceeds the range, and 9223372036854775808 is one above the int64 maximum.
  const Fault faults[] = {
      {"missing required", [](Json& j) { j.erase("id"); }, "id", "missing"},
      {"null required", [](Json& j) { j["revoked"] = nullptr; }, "revoked", "missing"},
      {"number for text", [](Json& j) { j["id"] = 12; }, "id", "wrong type"},
      {"text for Bool", [](Json& j) { j["revoked"] = "false"; }, "revoked", "wrong type"},
      {"number for Bool", [](Json& j) { j["revoked"] = 0; }, "revoked", "wrong type"},
      {"Bool for integer", [](Json& j) { j["localPort"] = true; }, "localPort", "wrong type"},
      {"text for integer", [](Json& j) { j["localPort"] = "80"; }, "localPort", "wrong type"},
      {"fraction", [](Json& j) { j["localPort"] = 80.5; }, "localPort", "not an integer"},
      {"port above range", [](Json& j) { j["localPort"] = 65536; }, "localPort", "out of range"},
      {"port 70000", [](Json& j) { j["localPort"] = 70000; }, "localPort", "out of range"},
      {"negative port", [](Json& j) { j["localPort"] = -1; }, "localPort", "out of range"},
      {"int64 overflow", [](Json& j) { j["number"] = 9223372036854775808ull; }, "number",
       "out of range"},
      {"huge float", [](Json& j) { j["number"] = 1e300; }, "number", "out of range"},
      {"optional wrong type", [](Json& j) { j["localQueue"] = 5; }, "localQueue", "wrong type"},
      {"optional Bool wrong type", [](Json& j) { j["readOnly"] = "yes"; }, "readOnly",
       "wrong type"},
      {"optional fraction", [](Json& j) { j["number"] = 0.25; }, "number", "not an integer"},
      {"unpadded Base64", [](Json& j) { j["key"] = "U0VDUkVULUtFWS1TRUNSRVQtS0VZLVNFQ1JFVC1LRVk"; },
       "key", "invalid Base64"},
      {"Base64 with line break",
       [](Json& j) { j["key"] = "U0VDUkVULUtFWS1TRUNSRVQt\nS0VZLVNFQ1JFVC1LRVk="; }, "key",
       "invalid Base64"},
      {"base64url", [](Json& j) { j["key"] = "-_-_"; }, "key", "invalid Base64"},
      {"short key", [](Json& j) { j["key"] = "U0VDUkVU"; }, "key", "wrong length"},
      {"bytes as array",
       [](Json& j) {
         j["key"] = Json::array({1, 2});
       },
       "key", "wrong type"},
      {"unknown enum", [](Json& j) { j["role"] = "SECRET-ROLE"; }, "role", "unknown value"},
      {"enum case differs", [](Json& j) { j["role"] = "Host"; }, "role", "unknown value"},
      {"enum not text", [](Json& j) { j["role"] = 1; }, "role", "wrong type"},
      {"optional unknown enum", [](Json& j) { j["lastRole"] = "admin"; }, "lastRole",
       "unknown value"},
      {"relative URL", [](Json& j) { j["relay"] = "SECRET-relay/path"; }, "relay", "invalid URL"},
      {"URL with space", [](Json& j) { j["mirror"] = "https://SECRET host"; }, "mirror",
       "invalid URL"},
      {"nested missing", [](Json& j) { j["options"].erase("copies"); }, "options.copies",
       "missing"},
      {"nested fraction", [](Json& j) { j["options"]["copies"] = 1.5; }, "options.copies",
       "not an integer"},
      {"nested bad Base64", [](Json& j) { j["options"]["jobTemplate"] = "SECRET!"; },
       "options.jobTemplate", "invalid Base64"},
      {"nested not an object", [](Json& j) { j["options"] = "SECRET-OPTIONS"; }, "options",
       "wrong type"},
      {"optional nested wrong", [](Json& j) { j["extra"] = Json::object(); }, "extra.copies",
       "missing"},
      {"array missing", [](Json& j) { j.erase("items"); }, "items", "missing"},
      {"array not an array", [](Json& j) { j["items"] = Json::object(); }, "items", "wrong type"},
      {"item not an object", [](Json& j) { j["items"][1] = "SECRET-ITEM"; }, "items[1]",
       "wrong type"},
      {"item member missing", [](Json& j) { j["items"][1].erase("id"); }, "items[1].id", "missing"},
      {"item member wrong", [](Json& j) { j["items"][0]["at"] = "SECRET-TIME"; }, "items[0].at",
       "wrong type"},
      {"list item wrong",
       [](Json& j) {
         j["tags"] = Json::array({"a", 3});
       },
       "tags[1]", "wrong type"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // change edits in place, so each row needs a fresh record or the faults would add up.
    Json json = validRecord();
    f.change(json);
    try {
      Record::read(JsonReader(json));
      ADD_FAILURE() << "read succeeded";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.path, f.path);
      EXPECT_EQ(e.kind, f.kind);
      std::string what = e.what();
      EXPECT_NE(what.find(f.path), std::string::npos) << what;
      // No value of the input, only member names and the fault.
      for (const char* secret : {"SECRET", "U0VDUkVU", "relay.example", "70000", "80.5", "Host"})
        EXPECT_EQ(what.find(secret), std::string::npos) << what;
    }
  }
}

TEST(JsonReaderTest, TopLevelShapes) {
  Json array = Json::array(), text = "SECRET";
  // The braces matter: JsonReader(array); as a statement would declare a variable called array
  // instead of building a reader from it.
  EXPECT_THROW(JsonReader{array}, JsonError);
  EXPECT_THROW(JsonReader{text}, JsonError);
  Json list = Json::parse(R"([{"id": "a", "at": 1}, {"id": "b", "at": 2}])");
  auto items = JsonReader::readArray(list, "", Item::read);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "a");
  try {
    JsonReader::readArray(Json::parse(R"([{"id": "a", "at": 1}, {"at": 2}])"), "", Item::read);
    ADD_FAILURE();
  } catch (const JsonError& e) {
    // With an empty starting path the index comes first, without a dot: "" plus [1] plus .id.
    EXPECT_EQ(e.path, "[1].id");
  }
  EXPECT_THROW(JsonReader::readArray(Json::object(), "", Item::read), JsonError);
}

TEST(JsonParseTest, MalformedTextIsNeverQuoted) {
  // The texts fail in different ways: an unclosed object, a bare word, a trailing comma, nothing
  // at all, a byte that is not UTF-8, and text after the end. They must all give the same kind.
  for (std::string text : {std::string(R"({"token": "SECRET-TOKEN")"), std::string("SECRET"),
                           std::string(R"({"token": "SECRET-TOKEN",})"), std::string(""),
                           std::string("{\"token\": \"SECRET\xff\"}"),
                           std::string(R"({"token": "SECRET"} trailing)")}) {
    try {
      parseJson(text);
      ADD_FAILURE() << "parsed";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.kind, "malformed JSON");
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
  }
  auto item = readJson(R"({"id": "x", "at": 3})", Item::read);
  EXPECT_EQ(item, (Item{"x", 3}));
  EXPECT_THROW(readJson(R"({"id": "x"})", Item::read), JsonError);
}

TEST(JsonParseTest, DeepNestingDoesNotCrash) {
  // Nesting of 100000 levels could use up the stack if parsing took a call per level. Releasing
  // the value at the end of the test has to cope with the same depth.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Json json = parseJson(deep);
  EXPECT_TRUE(json.is_array());
}

TEST(JsonWriterTest, RoundTripAndAbsentOptionalsLeftOut) {
  Json valid = validRecord();
  Record full = Record::read(JsonReader(valid));
  Json written = full.toJson();
  for (const char* key :
       {"localQueue", "readOnly", "lastRole", "number", "mirror", "extra", "tags"})
    EXPECT_FALSE(written.contains(key)) << key;
  EXPECT_FALSE(written["options"].contains("jobTemplate"));
  EXPECT_EQ(written["key"], kKeyBase64);
  EXPECT_EQ(written["role"], "peer");
  // The comparison is between Records, because the unknown member of the input is gone after the
  // first read.
  EXPECT_EQ(readJson(dumpJson(written), Record::read), full);

  full.localQueue = "Office";
  // false, and the empty Bytes further down, are present values; writing must not mistake them for
  // absent ones.
  full.readOnly = false;
  full.lastRole = Role::host;
  full.number = -5;
  full.mirror = "http://[::1]:8080/";
  full.extra = Options{3, Bytes{1, 2, 3}};
  full.options.tmpl = Bytes{};
  full.tags = std::vector<std::string>{"a", "b"};
  std::string text = dumpJson(full.toJson());
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  EXPECT_EQ(readJson(text, Record::read), full);
  EXPECT_EQ(parseJson(text)["options"]["jobTemplate"], "");
}

TEST(JsonWriterTest, DumpNeverThrowsOnBadUtf8) {
  Json json = JsonWriter().set("name", std::string("bad \xff text")).json();
  // The byte 0xff cannot occur in UTF-8. It is replaced by U+FFFD, whose UTF-8 form is ef bf bd.
  EXPECT_EQ(dumpJson(json), "{\"name\":\"bad \xef\xbf\xbd text\"}");
}

TEST(JsonEnumTest, TableLookups) {
  EXPECT_EQ(jsonEnumValue(std::span<const JsonEnum<Role>>(kRoles), "host"), Role::host);
  EXPECT_FALSE(jsonEnumValue(std::span<const JsonEnum<Role>>(kRoles), "HOST"));
  EXPECT_EQ(jsonEnumText(std::span<const JsonEnum<Role>>(kRoles), Role::peer), "peer");
  // 9 is a legal value of Role although the table has no text for it; the lookup throws instead of
  // returning an empty text.
  EXPECT_THROW(jsonEnumText(std::span<const JsonEnum<Role>>(kRoles), static_cast<Role>(9)),
               std::logic_error);
}

}  // namespace
}  // namespace kv
