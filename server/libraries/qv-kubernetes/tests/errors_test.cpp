/*
 * Checks the error catalogues: how message templates fill their slots; each resolver error's
 * numeric code, name, message and debug text; the shared record it converts to; that every kind of
 * the Kubernetes, server-tool and naming catalogues renders all of its fields; and that a wrong
 * field count aborts. Messages are compared as whole strings, so any change to a template's
 * wording, punctuation or slot order shows up here. The death test relies on construction checking
 * the field count against the kind's template.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/error/gateway.h"
#include "base/error/kubernetes.h"
#include "base/error/message.h"
#include "base/error/naming.h"
#include "base/error/server_tool.h"
#include "runtime/gateway/resolver/configuration.h"

using namespace qv_kubernetes::base::error;

// A bare {} takes the next field in order and {n} takes field n. Any other brace, such as a lone
// {, {x} or the braces around a slot in '${{}:{}}', is copied as text. field_count is the number
// of fields the template needs: in '{}={} then {1}='{3}' or '{2}'' the slots refer to fields 0, 1,
// 1, 3 and 2, which makes four fields.
TEST(ErrorTemplates, SlotsAndPlainBraces) {
  struct Case {
    const char* tmpl;
    std::vector<std::string> fields;
    const char* expected;
    std::size_t count;
  };
  // Each case gives a template, its fields, the rendered text and the field count. An empty field,
  // as in the third case, still counts and renders as nothing.
  const Case cases[] = {
      {"a '{}' b {}", {"x", "y"}, "a 'x' b y", 2},
      {"'{}' then '{0}' again", {"x"}, "'x' then 'x' again", 1},
      {"'${{}:{}}'", {"literal", ""}, "'${literal:}'", 2},
      {"('${{0}:...}')", {"env"}, "('${env:...}')", 1},
      {"a '${secret}' b", {}, "a '${secret}' b", 0},
      {"'${secretAuto:{}}'", {"gen"}, "'${secretAuto:gen}'", 1},
      {"{}={} then {1}='{3}' or '{2}'", {"f", "V", "a", "b"}, "f=V then V='b' or 'a'", 4},
      {"trailing {", {}, "trailing {", 0},
      {"{x} {}", {"y"}, "{x} y", 1},
  };
  for (const auto& c : cases) {
    // The template is streamed as the failure message so that a failing case can be told apart
    // inside the loop.
    EXPECT_EQ(render(c.tmpl, c.fields), c.expected) << c.tmpl;
    EXPECT_EQ(field_count(c.tmpl), c.count) << c.tmpl;
  }
}

// Builds one error of each resolver kind through its factory and checks its numeric code, name and
// rendered message. It then converts the error to the shared record and checks that the record's
// code is 'ResolverError::' followed by the number, with the message unchanged.
TEST(ResolverErrorMessages, EveryKindWithItsCodeAndMessage) {
  using E = ResolverError;
  struct Case {
    E error;
    std::uint16_t code;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {E::read_failed("p", "c"), 5000, "ReadFailed", "Could not read configuration file 'p': c."},
      {E::parse_failed("<config>", "bad"), 5001, "ParseFailed",
       "Could not parse configuration file '<config>' as YAML: bad."},
      {E::environment_variable_not_found("DB__PASSWORD"), 5003, "EnvironmentVariableNotFound",
       "Environment variable 'DB__PASSWORD' not found."},
      {E::unsupported_system_key("k", "a, b"), 5008, "UnsupportedSystemKey",
       "Unsupported system key 'k'. Supported keys: a, b."},
      {E::missing_system_value("k"), 5010, "MissingSystemValue", "System value 'k' was not provided to the resolver."},
      {E::unknown_placeholder_kind("Env", "a.b", "x, y"), 5011, "UnknownPlaceholderKind",
       "Unknown placeholder kind 'Env' in 'a.b'. Supported kinds: x, y."},
      {E::unsupported_placeholder_kind("var", "a"), 5012, "UnsupportedPlaceholderKind",
       "Placeholder kind 'var' is not yet supported (in 'a')."},
      {E::sequence_mixed_items("l", 2), 5013, "SequenceMixedItems",
       "A list at 'l' mixes placeholder and non-mapping items (item 2)."},
      {E::sequence_empty_item("l", 3), 5014, "SequenceEmptyItem", "A list item at 'l' (item 3) is an empty mapping."},
      {E::sequence_first_key_mismatch("l", "name", "id", 1), 5015, "SequenceFirstKeyMismatch",
       "A list at 'l' has items with differing first keys ('name' vs 'id' at item 1); it cannot carry placeholders."},
      {E::sequence_duplicate_first_values("l", "a", 0, 2), 5016, "SequenceDuplicateFirstValues",
       "A list at 'l' has a duplicated first value 'a' (items 0 and 2); it cannot carry placeholders."},
      {E::sequence_first_value_non_scalar("l", 4), 5017, "SequenceFirstValueNonScalar",
       "A list item's identity key at 'l' (item 4) is not a scalar."},
      {E::placeholder_as_identity("l"), 5018, "PlaceholderAsIdentity",
       "A list item's identity value at 'l' is itself a placeholder."},
      {E::stage_wipe_failed("s", "c"), 5019, "StageWipeFailed", "Could not wipe the stage folder 's': c."},
      {E::initialization_read_failed("i", "c"), 5020, "InitializationReadFailed",
       "Could not read the initialization folder 'i': c."},
      {E::initialization_not_flat("f", "s"), 5021, "InitializationNotFlat",
       "The initialization folder 'f' contains the subfolder 's', but it must be flat; the initialization folder has "
       "been "
       "tampered with."},
      {E::initialization_extra_file("f", "x"), 5022, "InitializationExtraFile",
       "The initialization folder 'f' has an unexpected file 'x' that is not part of the templates; the initialization "
       "folder has been tampered with."},
      {E::initialization_missing_file("f", "x"), 5023, "InitializationMissingFile",
       "The initialization folder 'f' is missing the template file 'x'; the initialization folder has been tampered "
       "with."},
      {E::initialization_template_modified("fam", "x"), 5024, "InitializationTemplateModified",
       "The 'fam' template 'x' was modified, but 'fam' templates cannot be customized; the initialization folder has "
       "been tampered with."},
      {E::missing_placeholder_category("<config>:a", "env"), 5025, "MissingPlaceholderCategory",
       "The placeholder kind 'env' at '<config>:a' requires a category ('${env:...}')."},
      {E::missing_required_value("<config>:a", "literal", ""), 5026, "MissingRequiredValue",
       "A value is required for placeholder '${literal:}' at '<config>:a'."},
      {E::non_editable_placeholder_modified("p", "e", "f"), 5027, "NonEditablePlaceholderModified",
       "The value at 'p' must keep the system-controlled placeholder 'e' unchanged, but it was set to 'f'; the "
       "initialization folder has been tampered with."},
      {E::secret_key_encoding_failed("p", "c"), 5028, "SecretKeyEncodingFailed",
       "Could not encode the secret key at 'p': c."},
      {E::structure_mismatch("p"), 5029, "StructureMismatch",
       "The structure at 'p' differs between the template and the initialization folder."},
      {E::diverging_placeholder_value("i", "p", "a", "b"), 5030, "DivergingPlaceholderValue",
       "The placeholder 'i' at 'p' resolves to 'a', but elsewhere it resolves to 'b'; every occurrence must resolve to "
       "the "
       "same value."},
      {E::embedded_retained_placeholder("p", "${{secret}}"), 5031, "EmbeddedRetainedPlaceholder",
       "The placeholder '${{secret}}' at 'p' cannot be embedded in surrounding text or share a value with other "
       "placeholders; it must be the whole value."},
      {E::stage_write_failed("p", "c"), 5032, "StageWriteFailed", "Could not write the staged file 'p': c."},
      {E::unknown_generator("g", "p", "a, b"), 5033, "UnknownGenerator",
       "Unknown generator 'g' for the auto-secret at 'p'. Supported generators: a, b."},
      {E::schema_parse_failed("p", "c"), 5034, "SchemaParseFailed", "Could not parse schema for 'p': c."},
      {E::config_parse_failed("c"), 5035, "ConfigParseFailed", "Could not parse configmap content as YAML: c."},
      {E::config_serialize_failed("c"), 5036, "ConfigSerializeFailed",
       "Could not serialize revealed configmap content as YAML: c."},
  };
  // Pins the table size so that a case removed from the list fails here instead of quietly
  // shrinking the check.
  ASSERT_EQ(std::size(cases), 31u);
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.name;
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    // the shared record keeps the code
    const auto record = qv_kubernetes::runtime::gateway::resolver::to_qv_error(c.error);
    EXPECT_EQ(record.code, fmt::format("ResolverError::{}", c.code));
    EXPECT_EQ(record.message(), c.message);
  }
}

// Debug forms quote string fields and backslash-escape their inner quotes, and they print indices
// and the placeholder kind unquoted. The shared record nests the error's own debug form under
// qv_error, and a secret-key encoding failure maps to the InternalError API kind.
TEST(ResolverErrorMessages, DebugFormsNameTheVariantAndFields) {
  EXPECT_EQ(ResolverError::environment_variable_not_found("DB__PASSWORD").debug(),
            "EnvironmentVariableNotFound { variable: \"DB__PASSWORD\" }");
  EXPECT_EQ(ResolverError::sequence_duplicate_first_values("l", "a\"b", 0, 2).debug(),
            "SequenceDuplicateFirstValues { path: \"l\", value: \"a\\\"b\", first_index: 0, second_index: 2 }");
  EXPECT_EQ(ResolverError::unsupported_placeholder_kind("runtimeAuto", "x").debug(),
            "UnsupportedPlaceholderKind { kind: runtimeAuto, path: \"x\" }");
  const auto record = qv_kubernetes::runtime::gateway::resolver::to_qv_error(
      ResolverError::secret_key_encoding_failed("<config>:a", "why"));
  EXPECT_EQ(record.domain, "ResolverError");
  EXPECT_EQ(record.code, "ResolverError::5028");
  EXPECT_EQ(record.api_error, qv_errors::ApiError::Kind::InternalError);
  EXPECT_EQ(record.debug(),
            "QvError { domain: \"ResolverError\", code: \"ResolverError::5028\", api_error: InternalError, qv_error: "
            "SecretKeyEncodingFailed { path: \"<config>:a\", cause: \"why\" } }");
}

// Every message of a catalogue takes exactly the fields it is built with, and shows each of them.
template <class Error>
void check_catalogue(std::size_t expected_kinds) {
  // kKinds must equal the count the caller passes, so adding or removing a kind without updating
  // that count fails here.
  EXPECT_EQ(Error::kKinds, expected_kinds);
  for (std::size_t k = 0; k < Error::kKinds; ++k) {
    // Kinds are reached by casting each index from 0 to kKinds - 1, which requires the enumerators
    // to run densely from zero.
    const auto kind = static_cast<typename Error::Kind>(k);
    const std::string_view tmpl = Error::template_of(kind);
    std::vector<std::string> fields;
    // Each field gets a distinct marker such as '<F0>' or '<F1>', so finding a marker in the
    // message proves that its slot was rendered.
    for (std::size_t f = 0; f < field_count(tmpl); ++f) fields.push_back(fmt::format("<F{}>", f));
    const Error error(kind, fields);
    const std::string message = error.message();
    for (const auto& f : fields) EXPECT_NE(message.find(f), std::string::npos) << error.name() << ": " << message;
    // A leftover '{}' would mean a slot got no field.
    EXPECT_EQ(message.find("{}"), std::string::npos) << message;
    // On an empty message, message[0] reads the terminating null and the check fails instead of
    // reading out of range.
    EXPECT_TRUE(message[0] >= 'A' && message[0] <= 'Z') << message;
  }
}

// The counts 94, 106 and 9 are the expected numbers of kinds in the Kubernetes, server-tool and
// naming catalogues.
TEST(KubernetesErrorMessages, CatalogueIsComplete) {
  check_catalogue<KubernetesError>(94);
  check_catalogue<ServerToolError>(106);
  check_catalogue<NamingError>(9);
}

TEST(KubernetesErrorMessages, SampleMessages) {
  using K = KubernetesError::Kind;
  using S = ServerToolError::Kind;
  EXPECT_EQ(KubernetesError(K::LabelSecretFailed, {"s", "ns", "v1", "boom"}).message(),
            "Could not label Secret 's' in namespace 'ns' with version 'v1': boom.");
  EXPECT_EQ(KubernetesError(K::PodNotUnique, {"app=x", "ns", "3"}).message(),
            "Expected a single pod matching 'app=x' in namespace 'ns', found 3.");
  EXPECT_EQ(
      ServerToolError(S::EmptyPathSegment, {"<consumer config>", "a..b"}).message(),
      "Empty path segment is not a valid env-var name: config '<consumer config>' has a '${secret}' value at path "
      "'a..b' where one segment is empty. Rename the offending YAML key to a non-empty identifier.");
  // The third field carries its own leading space and parentheses because the template places it
  // directly after a full stop. The message also spans several lines through embedded newlines.
  EXPECT_EQ(ServerToolError(S::SecretsWithoutValue, {"inst", "2", " (a, b)"}).message(),
            "Cannot start the instance 'inst': 2 configuration secret(s) have no value yet. Only you can provide them. "
            "(a, b)\nDownload the configurations, fill the values in, and upload them back:\n  qvkserver config get "
            "--instance inst\n  qvkserver config put --instance inst");
  EXPECT_EQ(ServerToolError(S::FolderLinkedToHostEnvironment, {"/f", "VAR", "old", "new"}).message(),
            "Folder '/f' holds virtual environments linked to a host Python environment, created with VAR='old'. They "
            "cannot be rebuilt in place with VAR='new'. Delete the instance and create it again, or switch back to "
            "'old'.");
  EXPECT_EQ(ServerToolError(S::UnknownSecretGenerator, {"c", "g", "a, b"}).message(),
            "Config 'c' uses unknown secret generator '${secretAuto:g}'. Supported generators: a, b.");
  // The message shows the segment in lower case, so WorkerId appears as 'workerid'.
  EXPECT_EQ(NamingError::invalid_segment(NameSegment::WorkerId, "Bad_Id", "uppercase").message(),
            "Name segment 'workerid' value 'Bad_Id' is invalid: uppercase.");
  EXPECT_EQ(display(NameSegment::Component), "component");
  EXPECT_EQ(display(NameSegment::Name), "name");
}

// The DeathTest suffix makes gtest run this before the other tests. Constructing a kind with fewer
// fields than its template needs must terminate with a message naming the kind and both counts.
TEST(KubernetesErrorMessagesDeathTest, WrongFieldCountIsABrokenInvariant) {
  EXPECT_DEATH(KubernetesError(KubernetesError::Kind::PodFailed, {}),
               "KubernetesError::PodFailed takes 1 fields, not 0");
}
