// Location resolution: no store is contacted by any of these.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "file_support.h"
#include "gcs_key_support.h"
#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "ruzezivadev2/io/client.h"
#include "ruzezivadev2/io/store.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using namespace qv_zederud::ruzezivadev2::io;
using Configs = std::vector<std::pair<std::string, std::string>>;

namespace {

// Configurations that satisfy each kind's required keys with the client's own keys.
Configs base(request::CloudKind kind) {
  switch (kind) {
    case request::CloudKind::S3: return {{"aws_skip_signature", "true"}, {"aws_region", "eu-west-1"}};
    case request::CloudKind::Azure:
      return {{"azure_storage_account_name", "acct"}, {"azure_storage_sas_token", "sv=1"}};
    case request::CloudKind::Gcs: return {{"google_service_account", "/nonexistent.json"}};
    case request::CloudKind::File: return {};
  }
  return {};
}

std::string message_of(const Result<io::Store>& result) { return result.ok() ? "" : result.error().message(); }

Configs s3_anonymous() { return {{"anonymous", "true"}, {"region", "us-east-1"}}; }
Configs azure_sas() { return {{"account_name", "acct"}, {"sas_token", "sv=2020&sig=SECRETSIG"}}; }

// S3 is shut down once every test is done, as the program does before it exits.
class IoShutdown : public testing::Environment {
 public:
  void TearDown() override { io::shutdown(); }
};
[[maybe_unused]] testing::Environment* const io_shutdown = testing::AddGlobalTestEnvironment(new IoShutdown);

}  // namespace

TEST(ResolveConfig, FriendlyKeysMapToClientKeys) {
  struct Case {
    request::CloudKind kind;
    const char* request_key;
    const char* client_key;
  };
  const Case cases[] = {
      {request::CloudKind::S3, "access_key_id", "aws_access_key_id"},
      {request::CloudKind::S3, "secret_access_key", "aws_secret_access_key"},
      {request::CloudKind::S3, "session_token", "aws_session_token"},
      {request::CloudKind::S3, "region", "aws_region"},
      {request::CloudKind::S3, "endpoint", "aws_endpoint"},
      {request::CloudKind::S3, "virtual_hosted_style_request", "aws_virtual_hosted_style_request"},
      {request::CloudKind::S3, "allow_http", "aws_allow_http"},
      {request::CloudKind::S3, "anonymous", "aws_skip_signature"},
      {request::CloudKind::S3, "skip_signature", "aws_skip_signature"},
      {request::CloudKind::Azure, "account_name", "azure_storage_account_name"},
      {request::CloudKind::Azure, "account_key", "azure_storage_account_key"},
      {request::CloudKind::Azure, "sas_token", "azure_storage_sas_token"},
      {request::CloudKind::Azure, "endpoint", "azure_storage_endpoint"},
      {request::CloudKind::Azure, "allow_http", "azure_allow_http"},
      {request::CloudKind::Gcs, "service_account_key", "google_service_account_key"},
      {request::CloudKind::Gcs, "service_account", "google_service_account"},
      {request::CloudKind::Gcs, "allow_http", "google_allow_http"},
      // the kind's own keys pass through unchanged
      {request::CloudKind::S3, "aws_anything", "aws_anything"},
      {request::CloudKind::Azure, "azure_anything", "azure_anything"},
      {request::CloudKind::Gcs, "google_endpoint", "google_endpoint"},
  };
  for (const auto& c : cases) {
    Configs configs = base(c.kind);
    configs.emplace_back(c.request_key, "true");
    auto options = io::client_options(c.kind, configs);
    ASSERT_TRUE(options.ok()) << c.request_key << ": " << options.error().message();
    ASSERT_EQ(options->count(c.client_key), 1u) << c.request_key;
    EXPECT_EQ(options->at(c.client_key), "true") << c.request_key;
    EXPECT_EQ(options->count(c.request_key), std::string(c.request_key) == c.client_key ? 1u : 0u);
  }
}

TEST(ResolveConfig, KeysOfAnotherKindOrNoneAreUnknown) {
  struct Case {
    request::CloudKind kind;
    const char* key;
    const char* message;
  };
  const Case cases[] = {
      {request::CloudKind::File, "region", "unknown config key for file: 'region'"},
      {request::CloudKind::File, "aws_region", "unknown config key for file: 'aws_region'"},
      {request::CloudKind::S3, "account_name", "unknown config key for s3: 'account_name'"},
      {request::CloudKind::S3, "google_service_account", "unknown config key for s3: 'google_service_account'"},
      {request::CloudKind::Azure, "region", "unknown config key for azure: 'region'"},
      {request::CloudKind::Gcs, "endpoint", "unknown config key for gcs: 'endpoint'"},
      {request::CloudKind::Gcs, "Google_x", "unknown config key for gcs: 'Google_x'"},
  };
  for (const auto& c : cases) {
    Configs configs = base(c.kind);
    configs.emplace_back(c.key, "x");
    auto options = io::client_options(c.kind, configs);
    ASSERT_FALSE(options.ok()) << c.key;
    EXPECT_NE(options.error().as<TransporterError::UnknownConfigKey>(), nullptr);
    EXPECT_EQ(options.error().message(), c.message);
  }
}

TEST(ResolveConfig, RequiredKeysInOrder) {
  struct Case {
    request::CloudKind kind;
    Configs configs;
    const char* message;  // "" when the configuration is complete
  };
  const Case cases[] = {
      {request::CloudKind::S3, {}, "missing required config for s3: access_key_id + secret_access_key (or anonymous)"},
      {request::CloudKind::S3,
       {{"access_key_id", "k"}},
       "missing required config for s3: access_key_id + secret_access_key (or anonymous)"},
      {request::CloudKind::S3,
       {{"access_key_id", "k"}, {"secret_access_key", "s"}},
       "missing required config for s3: region or endpoint"},
      {request::CloudKind::S3, {{"access_key_id", "k"}, {"secret_access_key", "s"}, {"region", "r"}}, ""},
      {request::CloudKind::S3, {{"access_key_id", "k"}, {"secret_access_key", "s"}, {"endpoint", "http://h"}}, ""},
      {request::CloudKind::S3, {{"anonymous", "true"}, {"region", "r"}}, ""},
      {request::CloudKind::S3, {{"skip_signature", "true"}, {"aws_region", "r"}}, ""},
      {request::CloudKind::S3,
       {{"anonymous", "yes"}, {"region", "r"}},
       "missing required config for s3: access_key_id + secret_access_key (or anonymous)"},
      {request::CloudKind::S3,
       {{"anonymous", "TRUE"}, {"region", "r"}},
       "missing required config for s3: access_key_id + secret_access_key (or anonymous)"},
      {request::CloudKind::S3, {{"anonymous", "true"}}, "missing required config for s3: region or endpoint"},
      // presence is by key: empty values count
      {request::CloudKind::S3, {{"access_key_id", ""}, {"secret_access_key", ""}, {"region", ""}}, ""},
      // the last of two keys for one client key wins
      {request::CloudKind::S3, {{"anonymous", "false"}, {"skip_signature", "true"}, {"region", "r"}}, ""},
      {request::CloudKind::S3,
       {{"skip_signature", "true"}, {"anonymous", "false"}, {"region", "r"}},
       "missing required config for s3: access_key_id + secret_access_key (or anonymous)"},
      {request::CloudKind::Azure, {}, "missing required config for azure: account_name"},
      {request::CloudKind::Azure, {{"sas_token", "t"}}, "missing required config for azure: account_name"},
      {request::CloudKind::Azure,
       {{"account_name", "a"}},
       "missing required config for azure: account_key or sas_token"},
      {request::CloudKind::Azure, {{"account_name", "a"}, {"sas_token", "t"}}, ""},
      {request::CloudKind::Azure, {{"azure_storage_account_name", "a"}, {"account_key", "k"}}, ""},
      {request::CloudKind::Gcs, {}, "missing required config for gcs: service_account_key or service_account"},
      {request::CloudKind::Gcs,
       {{"allow_http", "true"}},
       "missing required config for gcs: service_account_key or service_account"},
      {request::CloudKind::Gcs, {{"service_account_key", "{}"}}, ""},
      {request::CloudKind::Gcs, {{"google_service_account", "/x.json"}}, ""},
      {request::CloudKind::File, {}, ""},
  };
  for (const auto& c : cases) {
    auto options = io::client_options(c.kind, c.configs);
    EXPECT_EQ(options.ok() ? "" : options.error().message(), c.message) << label(c.kind) << " case " << (&c - cases);
    if (!options.ok()) {
      EXPECT_NE(options.error().as<TransporterError::MissingConfigKeys>(), nullptr);
    }
  }
}

TEST(ResolveConfig, ValuesAreResolvedOnceMore) {
  ::setenv("QV_RESOLVE_TEST_REGION", "ap-south-1", 1);
  ::unsetenv("QV_RESOLVE_TEST_UNSET");
  auto options = io::client_options(request::CloudKind::S3, {{"anonymous", "val:true"},
                                                             {"region", "env:QV_RESOLVE_TEST_REGION"},
                                                             {"endpoint", "val:env:QV_RESOLVE_TEST_REGION"}});
  ASSERT_TRUE(options.ok()) << options.error().message();
  EXPECT_EQ(options->at("aws_skip_signature"), "true");
  EXPECT_EQ(options->at("aws_region"), "ap-south-1");
  EXPECT_EQ(options->at("aws_endpoint"), "env:QV_RESOLVE_TEST_REGION");  // one resolution only

  auto unset = io::client_options(request::CloudKind::S3, {{"region", "env:QV_RESOLVE_TEST_UNSET"}});
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message(), "environment variable not set: 'QV_RESOLVE_TEST_UNSET'");
}

TEST(Resolve, ObjectPathsAndKinds) {
  const std::string gcs_key = gcs_key_support::service_account_key();
  struct Case {
    const char* uri;
    Configs configs;
    request::CloudKind kind;
    const char* object_path;
  };
  const Case cases[] = {
      {"s3://bucket/dir/file.csv", s3_anonymous(), request::CloudKind::S3, "dir/file.csv"},
      {"S3://bucket/dir/file.csv", s3_anonymous(), request::CloudKind::S3, "dir/file.csv"},
      {"s3://bucket/dir/", s3_anonymous(), request::CloudKind::S3, "dir"},
      {"s3://bucket", s3_anonymous(), request::CloudKind::S3, ""},
      {"s3://bucket/a%20b/c%2Bd.csv", s3_anonymous(), request::CloudKind::S3, "a b/c+d.csv"},
      {"s3://bucket/a/../b.csv", s3_anonymous(), request::CloudKind::S3, "b.csv"},
      {"az://container/dir/x.parquet", azure_sas(), request::CloudKind::Azure, "dir/x.parquet"},
      {"azure://container/x", azure_sas(), request::CloudKind::Azure, "x"},
      {"adl://container/x", azure_sas(), request::CloudKind::Azure, "x"},
      {"abfs://container/p/x", azure_sas(), request::CloudKind::Azure, "p/x"},
      {"abfss://container@acct.dfs.core.windows.net/p/x", azure_sas(), request::CloudKind::Azure, "p/x"},
      {"gs://bucket/a/b.csv", {{"service_account_key", gcs_key}}, request::CloudKind::Gcs, "a/b.csv"},
      {"gcs://bucket/a", {{"service_account_key", gcs_key}}, request::CloudKind::Gcs, "a"},
      {"file:///tmp/some%20dir/x.csv", {}, request::CloudKind::File, "tmp/some dir/x.csv"},
      {"file:///", {}, request::CloudKind::File, ""},
  };
  for (const auto& c : cases) {
    auto store = io::resolve(request::Location{c.uri, c.configs});
    ASSERT_TRUE(store.ok()) << c.uri << ": " << store.error().message();
    EXPECT_EQ(store->kind(), c.kind) << c.uri;
    EXPECT_EQ(store->object_path(), c.object_path) << c.uri;
    EXPECT_EQ(store->uri(), c.uri);
  }
}

TEST(Resolve, Failures) {
  ::unsetenv("QV_RESOLVE_TEST_UNSET");
  struct Case {
    request::Location location;
    std::size_t variant;  // the TransporterError tag
    const char* message;
  };
  const std::size_t invalid_uri = 5, unsupported = 6, unknown = 7, missing = 8, env = 9, store = 3, path = 4;
  const Case cases[] = {
      {{"env:QV_RESOLVE_TEST_UNSET", {}}, env, "environment variable not set: 'QV_RESOLVE_TEST_UNSET'"},
      {{"/tmp/x.csv", {}}, invalid_uri, "invalid uri '/tmp/x.csv': relative URL without a base"},
      {{"s3://b:bad/x", s3_anonymous()}, invalid_uri, "invalid uri 's3://b:bad/x': invalid port number"},
      {{"https://host/x.csv", {}}, unsupported, "unsupported uri scheme: 'https'"},
      {{"HDFS://host/x.csv", {}}, unsupported, "unsupported uri scheme: 'hdfs'"},
      {{"file:///tmp/x.csv", {{"region", "x"}}}, unknown, "unknown config key for file: 'region'"},
      {{"az://c/x", {{"account_name", "a"}}}, missing, "missing required config for azure: account_key or sas_token"},
      // credentials in the URI are refused and never echoed
      {{"s3://AKIAID:wJalrSECRET@bucket/x", s3_anonymous()},
       invalid_uri,
       "invalid uri 's3://<redacted>@bucket/x': credentials in the URI's user-info are not accepted; give "
       "them as configuration keys"},
      {{"s3://AKIAID@bucket/x", s3_anonymous()},
       invalid_uri,
       "invalid uri 's3://<redacted>@bucket/x': credentials in the URI's user-info are not accepted; give them as "
       "configuration keys"},
      {{"abfss://c:pw@acct.dfs.core.windows.net/x", azure_sas()},
       invalid_uri,
       "invalid uri 'abfss://<redacted>@acct.dfs.core.windows.net/x': credentials in the URI's user-info are not "
       "accepted; give them as configuration keys"},
      // a query or fragment would silently address another object
      {{"file:///in/data-00?.csv", {}},
       invalid_uri,
       "invalid uri 'file:///in/data-00?<redacted>': file locations take no query string; write a '?' in a name or "
       "wildcard as %3F"},
      {{"s3://bucket/f.csv.gz?X-Amz-Signature=SECRET", s3_anonymous()},
       invalid_uri,
       "invalid uri 's3://bucket/f.csv.gz?<redacted>': s3 locations take no query string; write a '?' in a name or "
       "wildcard as %3F"},
      {{"gs://bucket/a?", {{"service_account_key", "{}"}}},
       invalid_uri,
       "invalid uri 'gs://bucket/a?': gcs locations take no query string; write a '?' in a name or wildcard as %3F"},
      {{"az://c/data-00?.csv", azure_sas()},
       invalid_uri,
       "invalid uri 'az://c/data-00?<redacted>': azure locations take no query string but a SAS token; write a '?' "
       "in a name or wildcard as %3F"},
      {{"file:///in/a#1.csv", {}},
       invalid_uri,
       "invalid uri 'file:///in/a#1.csv': file locations take no fragment; write a '#' in a name as %23"},
      // white space and control characters that URL parsing would drop
      {{"file:///out/a.csv\n", {}},
       invalid_uri,
       "invalid uri 'file:///out/a.csv%0A': it contains white space or a control character; write such characters "
       "percent-encoded (a space as %20)"},
      {{"file:///out/a\tb.csv", {}},
       invalid_uri,
       "invalid uri 'file:///out/a%09b.csv': it contains white space or a control character; write such characters "
       "percent-encoded (a space as %20)"},
      {{"file:///out/a.csv ", {}},
       invalid_uri,
       "invalid uri 'file:///out/a.csv%20': it contains white space or a control character; write such characters "
       "percent-encoded (a space as %20)"},
      {{" s3://AKIA:SECRET@b/x", s3_anonymous()},
       invalid_uri,
       "invalid uri '%20s3://<redacted>@b/x': it contains white space or a control character; write such characters "
       "percent-encoded (a space as %20)"},
      // object paths
      {{"s3://bucket/a//b", s3_anonymous()}, path, "invalid object store path: path 'a//b' contains an empty segment"},
      {{"s3://bucket/a%2F..%2Fb", s3_anonymous()},
       path,
       "invalid object store path: path 'a/../b' contains the segment '..', which is not allowed"},
      {{"s3://bucket/a%01b", s3_anonymous()},
       path,
       "invalid object store path: path 'a%01b' contains a control character"},
      // the client's own checks
      {{"s3:///x", s3_anonymous()}, store, "blobstore error: the uri names no bucket"},
      {{"s3://b/x", {{"anonymous", "true"}, {"endpoint", "http://127.0.0.1:9"}}},
       store,
       "blobstore error: aws_endpoint 'http://127.0.0.1:9' uses http; set allow_http to \"true\" to allow "
       "unencrypted requests"},
      {{"s3://b/x", {{"anonymous", "true"}, {"endpoint", "ftp://h"}}},
       store,
       "blobstore error: invalid aws_endpoint 'ftp://h': expected an http or https URL"},
      {{"s3://b/x", {{"anonymous", "true"}, {"region", "r"}, {"allow_http", "yes"}}},
       store,
       "blobstore error: invalid value for aws_allow_http: 'yes' (expected \"true\" or \"false\")"},
      {{"s3://b/x", {{"anonymous", "true"}, {"region", "r"}, {"aws_bucket_name", "x"}}},
       store,
       "blobstore error: unknown configuration key for s3: 'aws_bucket_name'"},
      {{"az://c/x",
        {{"account_name", "a"}, {"sas_token", "t"}, {"endpoint", "http://127.0.0.1:9/other"}, {"allow_http", "true"}}},
       store,
       "blobstore error: invalid azure_storage_endpoint: its path '/other' must be the account name 'a'"},
      {{"abfss://c@other.dfs.core.windows.net/x", azure_sas()},
       store,
       "blobstore error: the uri names the account 'other' but account_name is 'acct'"},
      // named, never shown: the client used to throw on it at its first request
      {{"az://c/x", {{"account_name", "a"}, {"account_key", "not-base64!SECRET"}}},
       store,
       "blobstore error: invalid value for account_key (azure_storage_account_key): an account key is base64"},
      {{"gs://b/x", {{"google_service_account", "/nonexistent/key.json"}}},
       store,
       "blobstore error: could not read the service account file '/nonexistent/key.json': No such file or "
       "directory (os error 2)"},
      // a key's JSON (or its private key alone) given where a file's path belongs is never shown
      {{"gs://b/x",
        {{"service_account",
          R"({"type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\nSECRET\n-----END PRIVATE KEY-----\n"})"}}},
       store,
       "blobstore error: service_account names a key file, but its value is not a file's path; give a key's JSON as "
       "service_account_key"},
      {{"gs://b/x", {{"service_account", "  {\"private_key\": \"SECRET\"}"}}},
       store,
       "blobstore error: service_account names a key file, but its value is not a file's path; give a key's JSON as "
       "service_account_key"},
      {{"gs://b/x", {{"service_account", "-----BEGIN PRIVATE KEY-----\nSECRET\n-----END PRIVATE KEY-----\n"}}},
       store,
       "blobstore error: service_account names a key file, but its value is not a file's path; give a key's JSON as "
       "service_account_key"},
      {{"file://server/share/x", {}},
       store,
       "blobstore error: file URL with host 'server' is not supported; use file:///path"},
  };
  for (const auto& c : cases) {
    auto result = io::resolve(c.location);
    ASSERT_FALSE(result.ok()) << c.location.uri << " expected " << c.message;
    EXPECT_EQ(result.error().tag(), c.variant) << c.location.uri << ": " << result.error().message();
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// The key file named by service_account is read only when it is a regular file
// of at most 1 MiB: a FIFO no longer waits for a writer, nor a sparse terabyte
// fills memory.
TEST(Resolve, ServiceAccountFilesAreReadWithinBounds) {
  file_support::TempDir dir;
  const std::string key = dir.write("key.json", R"({"type": "service_account"})");
  const std::string huge = dir.write("huge.json", "");
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 40);
  ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  // read, and found to lack what a service account's key holds
  auto read = io::resolve({"gs://b/x", {{"service_account", key}}});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "blobstore error: the service account key has no client_email (a string)");
  const std::pair<std::string, std::string> refused[] = {
      {huge, "larger than the limit of 1048576 bytes"},
      {dir.file("fifo.json"), "not a regular file but a FIFO"},
      {dir.file("folder"), "Is a directory (os error 21)"},
  };
  for (const auto& [path, reason] : refused) {
    auto result = io::resolve({"gs://b/x", {{"service_account", path}}});
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().message(),
              "blobstore error: could not read the service account file '" + path + "': " + reason);
  }
}

TEST(Resolve, EndpointsNeedAllowHttpOnlyForHttp) {
  auto https = io::resolve({"s3://b/x", {{"anonymous", "true"}, {"endpoint", "https://minio.local:9000"}}});
  EXPECT_TRUE(https.ok()) << message_of(https);
  auto http =
      io::resolve({"s3://b/x", {{"anonymous", "true"}, {"endpoint", "http://127.0.0.1:9"}, {"allow_http", "true"}}});
  EXPECT_TRUE(http.ok()) << message_of(http);
  for (const char* endpoint :
       {"http://127.0.0.1:10000/acct", "https://acct.blob.core.windows.net", "http://127.0.0.1:10000"}) {
    auto azure = io::resolve(
        {"az://c/x",
         {{"account_name", "acct"}, {"account_key", "a2V5"}, {"endpoint", endpoint}, {"allow_http", "true"}}});
    EXPECT_TRUE(azure.ok()) << endpoint << ": " << message_of(azure);
  }
  auto gcs = io::resolve({"gs://b/x", {{"service_account_key", "{}"}, {"google_endpoint", "http://127.0.0.1:9"}}});
  ASSERT_FALSE(gcs.ok());
  EXPECT_NE(gcs.error().message().find("google_endpoint 'http://127.0.0.1:9' uses http"), std::string::npos);
}

TEST(Resolve, SecondResolutionOfUriAndValues) {
  ::setenv("QV_RESOLVE_TEST_URI", "s3://bucket/from-env.csv", 1);
  ::setenv("QV_RESOLVE_TEST_REGION", "eu-central-1", 1);
  // The request document was resolved once: "val:env:X" arrived here as "env:X".
  auto store =
      io::resolve({"env:QV_RESOLVE_TEST_URI", {{"anonymous", "true"}, {"region", "env:QV_RESOLVE_TEST_REGION"}}});
  ASSERT_TRUE(store.ok()) << message_of(store);
  EXPECT_EQ(store->object_path(), "from-env.csv");
  EXPECT_EQ(store->uri(), "s3://bucket/from-env.csv");
}

TEST(Resolve, EmitsTheResolvedPathWithoutSecrets) {
  std::mutex mutex;
  std::vector<qv_common::log::Event> events;
  auto previous = qv_common::log::set_sink([&](const qv_common::log::Event& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  auto store = io::resolve({"az://container/dir/x%20y.csv?sv=2020&sig=SECRETSIG", azure_sas()});
  qv_common::log::set_sink(previous);
  ASSERT_TRUE(store.ok()) << message_of(store);
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_EQ(event.level, qv_common::log::Level::Debug);
  EXPECT_EQ(event.target, "qv_zederud::ruzezivadev2::io");
  EXPECT_EQ(event.message, "zederud.ruzezivadev2: resolved store path");
  ASSERT_EQ(event.fields.size(), 3u);
  EXPECT_EQ(event.fields[0].name, "uri");
  EXPECT_EQ(event.fields[0].value, "az://container/dir/x%20y.csv?<redacted>");
  EXPECT_EQ(event.fields[1].name, "path");
  EXPECT_EQ(event.fields[1].value, "dir/x y.csv");
  EXPECT_EQ(event.fields[2].name, "object_path");
  EXPECT_EQ(event.fields[2].value, "dir/x y.csv");
  EXPECT_EQ(store->display_uri(), "az://container/dir/x%20y.csv?<redacted>");
}

TEST(Resolve, WithPathAddressesASibling) {
  auto store = io::resolve({"s3://bucket/dir/a.csv", s3_anonymous()});
  ASSERT_TRUE(store.ok());
  auto other = store->with_path("dir/b c.csv");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->object_path(), "dir/b c.csv");
  EXPECT_EQ(other->uri(), "s3://bucket/dir/b%20c.csv");
  EXPECT_EQ(other->kind(), request::CloudKind::S3);
  EXPECT_FALSE(store->with_path("dir/../x").ok());
  EXPECT_FALSE(store->with_path("a//b").ok());

  auto file = io::resolve({"file:///tmp/a.csv", {}});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->with_path("tmp/x y/b.csv").value().uri(), "file:///tmp/x%20y/b.csv");
}

TEST(Resolve, NoObjectNoOperation) {
  auto root = io::resolve({"s3://bucket/", s3_anonymous()});
  ASSERT_TRUE(root.ok());
  auto head = root->head();
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().message(), "blobstore error: head failed for s3://bucket/: the location names no object");
}

TEST(StoreErrors, WorkingNamesAreRecognised) {
  const std::string name = io::upload_temp_name("data.csv", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(name, ".data.csv.0123456789abcdef0123456789abcdef.upload");
  EXPECT_TRUE(io::is_working_name(name));
  const std::string taken = io::purge_temp_name("data.csv", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(taken, ".data.csv.0123456789abcdef0123456789abcdef.purge");
  EXPECT_TRUE(io::is_working_name(taken));
  EXPECT_FALSE(io::is_working_name(".data.csv.0123456789abcdef0123456789abcdef.other"));
  EXPECT_FALSE(io::is_working_name("data.csv"));
  EXPECT_FALSE(io::is_working_name(".data.csv.0123456789ABCDEF0123456789abcdef.upload"));
  EXPECT_FALSE(io::is_working_name(".data.csv.upload"));
  EXPECT_FALSE(io::is_working_name("x.data.csv.0123456789abcdef0123456789abcdef.upload"));
}

// The name a purge hid is told by its hidden name only where that name was
// surely not shortened to fit.
TEST(StoreErrors, APurgedNameIsToldWhereItWasNotShortened) {
  const std::string uuid = "0123456789abcdef0123456789abcdef";
  const std::size_t whole = qv_common::files::kNameMax - io::purge_temp_name("", uuid).size();  // the longest uncut
  struct Case {
    std::string hidden;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {io::purge_temp_name("data.csv", uuid), "data.csv"},
      {io::purge_temp_name(".x", uuid), ".x"},
      {io::purge_temp_name(std::string(whole - 4, 'a'), uuid), std::string(whole - 4, 'a')},
      {io::purge_temp_name(std::string(whole - 3, 'a'), uuid), std::nullopt},  // a cut name may be this long
      {io::purge_temp_name(std::string(whole, 'a'), uuid), std::nullopt},
      {io::purge_temp_name(std::string(300, 'a'), uuid), std::nullopt},
      {io::purge_temp_name(".", uuid), std::nullopt},
      {io::purge_temp_name("..", uuid), std::nullopt},
      {io::upload_temp_name("data.csv", uuid), std::nullopt},
      {"data.csv.purge", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(io::purge_owner(c.hidden), c.owner) << c.hidden;
}

TEST(ObjectKeys, OneObjectWhateverTheSpellingOfItsUri) {
  auto loopback = [](const char* endpoint) {
    return Configs{{"anonymous", "true"}, {"endpoint", endpoint}, {"allow_http", "true"}};
  };
  const Configs other_endpoint = {{"anonymous", "true"}, {"endpoint", "http://10.0.0.1:9000"}, {"allow_http", "true"}};
  struct Case {
    request::Location a, b;
    bool same;
  };
  const Case cases[] = {
      {{"s3://bucket/in/x.csv", s3_anonymous()}, {"s3://bucket/in/%78.csv", s3_anonymous()}, true},
      {{"s3://bucket/in/x.csv", s3_anonymous()}, {"s3://bucket/in/sub/../x.csv", s3_anonymous()}, true},
      {{"s3://bucket/in/x.csv", s3_anonymous()}, {"s3://bucket/in/X.csv", s3_anonymous()}, false},
      {{"s3://bucket/in/x.csv", s3_anonymous()}, {"s3://other/in/x.csv", s3_anonymous()}, false},
      {{"s3://bucket/in/x.csv", s3_anonymous()}, {"s3://bucket/in/x.csv", other_endpoint}, false},
      {{"s3://bucket/in/x.csv", loopback("http://127.0.0.1:9000")},
       {"s3://bucket/in/x.csv", loopback("HTTP://LOCALHOST:9000/")},
       true},
      {{"s3://bucket/in/x.csv", loopback("http://127.0.0.1:9000")},
       {"s3://bucket/in/x.csv", loopback("http://127.0.0.1:9001")},
       false},
      {{"s3://bucket/x", s3_anonymous()}, {"gs://bucket/x", {{"service_account", "/k.json"}}}, false},
      {{"az://container/x", azure_sas()}, {"azure://container/x", azure_sas()}, true},
      {{"file:///tmp/a/b.csv", {}}, {"file:///tmp/a/%62.csv", {}}, true},
      {{"file:///tmp/a/b.csv", {}}, {"file:///tmp/b.csv", {}}, false},
  };
  for (const auto& c : cases) {
    auto a = io::object_key(c.a);
    auto b = io::object_key(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a.uri << " / " << c.b.uri;
    EXPECT_EQ(*a == *b, c.same) << c.a.uri << " / " << c.b.uri;
  }
  EXPECT_FALSE(io::object_key({"s3://bucket/x?versionId=1", s3_anonymous()}).ok()) << "refused as resolve() refuses it";
}
