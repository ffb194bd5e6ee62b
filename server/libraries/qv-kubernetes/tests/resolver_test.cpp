/*
 * Tests placeholder resolution in configuration YAML. It covers the placeholder grammar and its
 * kinds, full materialisation of documents through ConfigurationResolver using the environment and
 * system values, and the secret, generated-secret and literal resolvers called directly with a
 * ResolveContext. A fixture fixes the environment variables most cases read. Expected documents
 * are compared after parsing, and failures by code and message.
 */
#include <gtest/gtest.h>

#include <set>

#include "qv_common/yaml/parse.h"
#include "qv_testing/env.h"
#include "runtime/gateway/resolver/configuration.h"
#include "runtime/gateway/resolver/literal.h"
#include "runtime/gateway/resolver/placeholder.h"
#include "runtime/gateway/resolver/secret.h"
#include "runtime/gateway/resolver/system.h"
#include "runtime/gateway/resolver/walker.h"

using namespace qv_kubernetes::runtime::gateway::resolver;
using qv_common::yaml::Value;

namespace {

// A parse failure records a non-fatal failure and yields a default Value, so the comparison that
// follows fails instead of the test dereferencing an error.
qv_common::yaml::Value yaml(std::string_view text) {
  auto v = qv_common::yaml::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// System values are stored by the position of their key in SYSTEM_KEYS. An unknown key adds a
// failure and falls back to index 0 so the test keeps running.
std::size_t system_index(std::string_view key) {
  for (std::size_t i = 0; i < SYSTEM_KEYS.size(); ++i)
    if (SYSTEM_KEYS[i] == key) return i;
  ADD_FAILURE() << key;
  return 0;
}

// Materialises `input` and checks the result: the document it must read back as,
// or the code and message of the failure.
struct Outcome {
  std::string document;  // YAML of the expected result, when it succeeds
  std::string code;      // "ResolverError::50xx", when it fails
  // Expected failure message. FailuresAndTheirMessages leaves it empty for parse errors, whose
  // text comes from the parser, and then checks only the prefix.
  std::string message;
};

Outcome gives(std::string document) { return Outcome{std::move(document), "", ""}; }
// The code is given as its number alone, such as 5003, and becomes 'ResolverError::5003' to match
// the record's code.
Outcome fails(std::string code, std::string message) {
  return Outcome{"", "ResolverError::" + std::move(code), std::move(message)};
}

// An empty expected code selects the success branch. Success compares parsed values, so layout and
// quoting style do not matter but scalar types do: '8080' and 8080 differ.
void expect_outcome(std::string_view input, const Outcome& expected, const SystemValues& system = {}) {
  SCOPED_TRACE(input);
  auto out = ConfigurationResolver::materialize(input, system);
  if (expected.code.empty()) {
    // gtest evaluates the streamed explanation only when the assertion fails, so error() is never
    // called on a successful result, and *out below is read only when a failure unexpectedly
    // succeeded.
    ASSERT_TRUE(out.ok()) << out.error().debug();
    EXPECT_EQ(yaml(*out), yaml(expected.document)) << *out;
  } else {
    ASSERT_FALSE(out.ok()) << *out;
    EXPECT_EQ(out.error().code, expected.code);
    EXPECT_EQ(out.error().message(), expected.message);
  }
}

// Sets the variables the cases read and unsets the ones they must find absent, so a variable on
// the host cannot change a result.
class ResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    // The expected results drop the padding, both where the placeholder is the whole value (an
    // integer 8080) and where it is embedded in a URL.
    env_.set("PORT", " 8080 ");
    env_.set("FLAG", "true");
    // The capitalised value stays the string 'True' in the expected result, while 'true' becomes a
    // boolean.
    env_.set("CAPITAL_FLAG", "True");
    env_.set("DB__PASSWORD", "s3cret");
    // This is the secret key for the path users, 0: the segment starting with a digit gains an
    // underscore, giving _0, which a double underscore joins to USERS.
    env_.set("USERS___0", "first");
    env_.set("EMPTY_VALUE", "");
    for (const char* name : {"UNSET_VAR", "DB__USER", "A"}) env_.unset(name);
  }
  ScopedEnv env_;
};

}  // namespace

// Placeholders are ${{kind}} or ${{kind:category}}, with an optional trailing ?. The kind starts
// with a letter, and the category holds no space or second colon. An empty category differs from
// none. A malformed start is skipped and the scan goes on, so a later placeholder is still found.
TEST(Placeholder, Grammar) {
  struct Case {
    const char* text;
    std::vector<Placeholder> found;
  };
  const Case cases[] = {
      {"${{env:PORT}}", {{"env", "PORT", false}}},
      {"${{secret}}", {{"secret", std::nullopt, false}}},
      {"${{env:}}", {{"env", "", false}}},
      {"${{env:PORT?}}", {{"env", "PORT", true}}},
      {"${{literal?}}", {{"literal", std::nullopt, true}}},
      {"${{system:qvk_a.b-c_d}}", {{"system", "qvk_a.b-c_d", false}}},
      {"x${{env:A}}y${{Env2:B}}z", {{"env", "A", false}, {"Env2", "B", false}}},
      {"${{2env:A}}", {}},   // a kind starts with a letter
      {"${{env:A B}}", {}},  // no spaces in a category
      {"${{env:A??}}", {}},
      {"${{env:A}", {}},
      {"${env:A}", {}},  // the plain "${env:" syntax is not a placeholder
      {"$${{env:A}}}", {{"env", "A", false}}},
      {"${{ env:A }}", {}},
      {"${{env:a:b}}", {}},
      {"${{env${{env:B}}", {{"env", "B", false}}},  // a failed start does not hide a later one
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<Placeholder> found;
    for (const auto& m : find_placeholders(c.text)) {
      found.push_back(m.placeholder);
      // The match's [begin, end) span must cut exactly the token text out of the input.
      EXPECT_EQ(std::string_view(c.text).substr(m.begin, m.end - m.begin), m.placeholder.token()) << c.text;
    }
    EXPECT_EQ(found, c.found) << c.text;
    EXPECT_EQ(contains_placeholder(c.text), !c.found.empty()) << c.text;
  }
  // The text must be one placeholder and nothing else: leading space or a second placeholder rules
  // it out.
  EXPECT_TRUE(is_whole_placeholder("${{env:A?}}"));
  EXPECT_FALSE(is_whole_placeholder(" ${{env:A}}"));
  EXPECT_FALSE(is_whole_placeholder("${{env:A}}${{env:B}}"));
}

// The enum order is fixed, so the i-th kind converts to and from the i-th name. Parsing a kind is
// case-sensitive.
TEST(Placeholder, KindsAndTheirTexts) {
  const char* names[] = {"literal", "literalAuto", "config",  "configAuto",  "secret", "secretAuto",
                         "system",  "systemAuto",  "runtime", "runtimeAuto", "env",    "var"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(as_str(static_cast<PlaceholderKind>(i)), names[i]);
    EXPECT_EQ(kind_from_str(names[i]), static_cast<PlaceholderKind>(i));
  }
  EXPECT_EQ(kind_from_str("Env"), std::nullopt);
  EXPECT_EQ(kind_from_str("ENV"), std::nullopt);
}

// A whole placeholder's value is re-read as a YAML scalar, so 8080 and true gain types, while an
// embedded placeholder or two joined ones give a string. A tagged scalar is left unresolved,
// aliases are expanded, and an empty input becomes null.
TEST_F(ResolverTest, ScalarsAndTheirTypes) {
  const std::pair<const char*, Outcome> cases[] = {
      {"port: ${{env:PORT}}\n", gives("port: 8080\n")},
      {"url: http://h:${{env:PORT}}/x\n", gives("url: 'http://h:8080/x'\n")},
      {"flag: ${{env:FLAG}}\n", gives("flag: true\n")},
      {"flag: ${{env:CAPITAL_FLAG}}\n", gives("flag: 'True'\n")},
      {"both: ${{env:PORT}}${{env:PORT}}\n", gives("both: '80808080'\n")},
      {"opt: ${{env:UNSET_VAR?}}\n", gives("opt: ''\n")},
      {"empty: ${{env:EMPTY_VALUE}}\n", gives("empty: ''\n")},
      {"quoted: '${{env:PORT}}'\n", gives("quoted: 8080\n")},  // quoting in the input does not keep it a string
      {"tagged: !keep ${{env:PORT}}\n", gives("tagged: !keep ${{env:PORT}}\n")},
      {"n: 5\nb: false\nz: null\nf: 1.5\n", gives("n: 5\nb: false\nz: null\nf: 1.5\n")},
      {"${{env:PORT}}: key\n", gives("${{env:PORT}}: key\n")},  // keys are never substituted
      {"# a comment\na: &x {b: c}\nd: *x\n", gives("a: {b: c}\nd: {b: c}\n")},
      {"", gives("null\n")},
      {"${{env:PORT}}\n", gives("8080\n")},
  };
  for (const auto& [input, outcome] : cases) expect_outcome(input, outcome);
}

// The 5011 message lists only the kinds the walker resolves; var and configAuto are known kinds
// but fail with 5012. Kinds that need a category fail with 5025 even when marked optional. A
// literal without a value is reported with its category, possibly empty, and its location, which
// for a list item ends in the index.
TEST_F(ResolverTest, FailuresAndTheirMessages) {
  const std::pair<const char*, Outcome> cases[] = {
      {"a: ${{env:UNSET_VAR}}\n", fails("5003", "Environment variable 'UNSET_VAR' not found.")},
      {"a:\n  b: ${{Env:PORT}}\n", fails("5011",
                                         "Unknown placeholder kind 'Env' in 'a.b'. Supported kinds: literal, "
                                         "literalAuto, secret, secretAuto, system, "
                                         "systemAuto, env.")},
      {"a: ${{var:X}}\n", fails("5012", "Placeholder kind 'var' is not yet supported (in 'a').")},
      {"a: ${{configAuto}}\n", fails("5012", "Placeholder kind 'configAuto' is not yet supported (in 'a').")},
      {"a: ${{env}}\n",
       fails("5025", "The placeholder kind 'env' at '<config>:a' requires a category ('${env:...}').")},
      {"a: ${{system?}}\n",
       fails("5025", "The placeholder kind 'system' at '<config>:a' requires a category ('${system:...}').")},
      {"a: ${{systemAuto}}\n",
       fails("5025", "The placeholder kind 'systemAuto' at '<config>:a' requires a category ('${systemAuto:...}').")},
      {"a: ${{system:qvk_instance_name?}}\n",
       fails("5010", "System value 'qvk_instance_name' was not provided to the resolver.")},
      {"a: ${{literal}}\n", fails("5026", "A value is required for placeholder '${literal:}' at '<config>:a'.")},
      {"a:\n  - ${{literal:name}}\n",
       fails("5026", "A value is required for placeholder '${literal:name}' at '<config>:a.0'.")},
      {"db:\n  user: ${{secret}}\n", fails("5003", "Environment variable 'DB__USER' not found.")},
      {"a: [unclosed\n", fails("5001", "")},
      {"a: 1\na: 2\n", fails("5001", "")},
  };
  for (const auto& [input, outcome] : cases) {
    // An empty message marks a parse failure, including a duplicated key, and only the message's
    // prefix is checked.
    if (!outcome.message.empty()) {
      expect_outcome(input, outcome);
      continue;
    }
    auto out = ConfigurationResolver::materialize(input, {});
    ASSERT_FALSE(out.ok()) << input;
    EXPECT_EQ(out.error().code, outcome.code);
    EXPECT_TRUE(out.error().message().starts_with("Could not parse configuration file '<config>' as YAML: "))
        << out.error().message();
  }
  // an unknown system key lists every key
  auto out = ConfigurationResolver::materialize("a: ${{system:qvk_nope}}\n", {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "ResolverError::5008");
  std::string all;
  for (auto key : SYSTEM_KEYS) all += (all.empty() ? "" : ", ") + std::string(key);
  EXPECT_EQ(out.error().message(), "Unsupported system key 'qvk_nope'. Supported keys: " + all + ".");
  EXPECT_EQ(SYSTEM_KEYS.size(), 33u);
}

// SystemValues is filled by key position, and systemAuto reads a provided value just as system
// does. A secret reads the variable named by its path: db.password reads DB__PASSWORD, an optional
// secret whose variable is unset gives an empty string, and the first list item reads USERS___0.
TEST_F(ResolverTest, SystemAndSecretValues) {
  SystemValues system;
  system[system_index("qvk_instance_name")] = "inst-1";
  system[system_index("qvk_database_port")] = "5432";
  expect_outcome("name: ${{system:qvk_instance_name}}\nport: ${{systemAuto:qvk_database_port}}\n",
                 gives("name: inst-1\nport: 5432\n"), system);
  expect_outcome("db:\n  password: ${{secret}}\n  user: ${{secret?}}\nusers: ['${{secret}}', plain]\n",
                 gives("db:\n  password: s3cret\n  user: ''\nusers: [first, plain]\n"));
  // generated secrets are never made by a materialising walk: they are read like any secret
  expect_outcome("db:\n  password: ${{secretAuto:postgres_system_password}}\n", gives("db:\n  password: s3cret\n"));
}

// A list of mappings is keyed by each item's first value, so the secret at users, ann, pass reads
// USERS__ANN__PASS rather than using an index. Such a list may carry placeholders only when all
// items share the first key, the first values are distinct and none of them is a placeholder.
TEST_F(ResolverTest, Sequences) {
  const std::pair<const char*, Outcome> cases[] = {
      // strings stay strings, even when a placeholder reads as a number
      {"ports: ['${{env:PORT}}', x]\n", gives("ports: ['8080', x]\n")},
      // mixed items: each walked by index, whole placeholders re-typed
      {"l: ['${{env:PORT}}', {a: 1}]\n", gives("l: [8080, {a: 1}]\n")},
      {"l: [1, 2]\n", gives("l: [1, 2]\n")},
      // keyed by the first value of each item
      {"users:\n  - name: ann\n    pass: ${{secret}}\n  - name: bob\n    pass: x\n",
       fails("5003", "Environment variable 'USERS__ANN__PASS' not found.")},
      {"users:\n  - id: 7\n    port: ${{env:PORT}}\n", gives("users:\n  - id: 7\n    port: 8080\n")},
      {"users:\n  - name: ann\n    pass: ${{env:PORT}}\n  - name: ann\n    pass: x\n",
       fails("5016",
             "A list at 'users' has a duplicated first value 'ann' (items 0 and 1); it cannot carry placeholders.")},
      {"users:\n  - name: ann\n    pass: ${{env:PORT}}\n  - id: bob\n",
       fails("5015",
             "A list at 'users' has items with differing first keys ('name' vs 'id' at item 1); it cannot carry "
             "placeholders.")},
      {"users:\n  - name: ${{env:PORT}}\n",
       fails("5018", "A list item's identity value at 'users' is itself a placeholder.")},
      // duplicates without placeholders are no concern of the resolver
      {"users:\n  - name: ann\n  - name: ann\n", gives("users:\n  - name: ann\n  - name: ann\n")},
      // a nested list takes its index as a segment
      {"a:\n  - - ${{literal:x}}\n",
       fails("5026", "A value is required for placeholder '${literal:x}' at '<config>:a.0.0'.")},
  };
  for (const auto& [input, outcome] : cases) expect_outcome(input, outcome);
  // A second ScopedEnv provides USERS__ANN__PASS only after the failing case above has seen it
  // absent.
  ScopedEnv env;
  env.set("USERS__ANN__PASS", "pw");
  expect_outcome("users:\n  - name: ann\n    pass: ${{secret}}\n", gives("users:\n  - name: ann\n    pass: pw\n"));
}

// Segments are upper-cased, '-' and '.' become '_', a segment starting with a digit gains an
// underscore, and segments are joined by a double underscore. An empty path gives an empty key. An
// empty segment fails with 5028, whose cause is the server tool's EmptyPathSegment message.
TEST(SecretKey, PathsBecomeVariableNames) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"database", "password"}, "DATABASE__PASSWORD"},
      {{"users", "0"}, "USERS___0"},
      {{"my-db", "pass.word"}, "MY_DB__PASS_WORD"},
      {{"caf\xc3\xa9", "x"}, "CAF___X"},  // one underscore for a two-byte character
      {{"9lives"}, "_9LIVES"},
      {{"MiXeD"}, "MIXED"},
      {{}, ""},
  };
  VisitorTables tables;
  const Placeholder p{"secret", std::nullopt, false};
  for (const auto& [path, key] : cases) {
    const ResolveContext context{"<config>", path, p, tables, std::nullopt, std::nullopt};
    auto got = SecretResolver::secret_key(context);
    ASSERT_TRUE(got.ok()) << key;
    EXPECT_EQ(*got, key);
  }
  const std::vector<std::string> path{"a", "", "b"};
  const ResolveContext context{"<config>", path, p, tables, std::nullopt, std::nullopt};
  auto got = SecretResolver::secret_key(context);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), 5028);
  EXPECT_EQ(
      got.error().message(),
      "Could not encode the secret key at '<config>:a..b': Empty path segment is not a valid env-var name: config "
      "'<consumer config>' has a '${secret}' value at path 'a..b' where one segment is empty. Rename the offending "
      "YAML key to a non-empty identifier..");  // the cause keeps its own full stop
}

// One VisitorTables spans every call. A generated postgres password is 32 characters, and the same
// generator returns it again while another gives a different value. postgres_system_user is fixed.
// A value passed in as the current one is kept and then returned without it.
TEST(ResolvingWalk, GeneratedSecretsAreRememberedPerGenerator) {
  VisitorTables tables;
  const std::vector<std::string> path{"db", "password"};
  const SecretResolver secret_auto(true);
  auto resolve = [&](const char* generator, std::optional<std::string> current = std::nullopt) {
    const Placeholder p{"secretAuto", generator, false};
    return secret_auto.resolve(ResolveContext{"<config>", path, p, tables, std::move(current), std::nullopt});
  };
  auto first = resolve("postgres_system_password");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(*resolve("postgres_system_password"), *first);
  EXPECT_NE(*resolve("postgres_apiserver_password"), *first);
  EXPECT_EQ(*resolve("postgres_system_user"), "postgres");
  EXPECT_EQ(*resolve("service_token", "given"), "given");
  EXPECT_EQ(*resolve("service_token"), "given");
  EXPECT_FALSE(resolve("jwt_signing_key")->empty());
  auto unknown = resolve("nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "Unknown generator 'nope' for the auto-secret at '<config>:db.password'. Supported generators: "
            "jwt_signing_key, postgres_system_user, postgres_system_password, postgres_apiserver_password, "
            "postgres_aiagent_password, service_token.");
}

// The literal 'name' takes the value at hand and records it with its location, and a later
// occurrence without a value reuses it. With nothing recorded, the template value is used.
// literalAuto with the final argument true and nothing given yields an empty string.
TEST(ResolvingWalk, LiteralsTakeTheValueAtHandOrTheFirstSeen) {
  VisitorTables tables;
  const std::vector<std::string> path{"a"};
  const Placeholder p{"literal", "name", false};
  EXPECT_EQ(*LiteralResolver::substitute({"<config>", path, p, tables, "mine", std::nullopt}, false), "mine");
  EXPECT_EQ(*LiteralResolver::substitute({"<config>", path, p, tables, std::nullopt, std::nullopt}, false), "mine");
  EXPECT_EQ(tables.literals.at("name").location, "<config>:a");
  const Placeholder other{"literal", "other", false};
  EXPECT_EQ(*LiteralResolver::substitute({"<config>", path, other, tables, std::nullopt, "tmpl"}, false), "tmpl");
  const Placeholder fresh{"literalAuto", "fresh", false};
  EXPECT_EQ(*LiteralResolver::substitute({"<config>", path, fresh, tables, std::nullopt, std::nullopt}, true), "");
}

TEST(Walker, MappingKeysAsPathSegments) {
  EXPECT_EQ(mapping_key_as_string(Value::string("a")), "a");
  EXPECT_EQ(mapping_key_as_string(Value::boolean(true)), "true");
  EXPECT_EQ(mapping_key_as_string(Value::integer(-3)), "-3");
  EXPECT_EQ(mapping_key_as_string(Value::floating(1.5)), "1.5");
  EXPECT_EQ(mapping_key_as_string(Value::null()), "Null");
  EXPECT_EQ(mapping_key_as_string(yaml("[a, 1]")), "Sequence [String(\"a\"), Number(1)]");
}

// A hundred thousand opening brackets must fail as a parse error (5001). Nesting 200 block
// mappings still resolves, and no placeholder opening remains in the output.
TEST(Walker, DeepDocumentsStayWithinTheParserBound) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[";
  auto out = ConfigurationResolver::materialize(deep, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "ResolverError::5001");
  // block style: in flow style the braces of a placeholder are YAML's own
  std::string nested;
  // Line i is indented 2*i spaces, so the last line, at 400 spaces, is a child of the final k and
  // sits 201 mappings deep.
  for (int i = 0; i < 200; ++i) nested += std::string(2 * i, ' ') + "k:\n";
  nested += std::string(400, ' ') + "a: ${{env:HOME}}\n";
  auto ok = ConfigurationResolver::materialize(nested, {});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->find("${{"), std::string::npos);
}
