// URLs: a parsed URL written out again parses to the same URL, and object
// names put into URLs (percent-encoded) come back unchanged.
#include <string>

#include "ruzezivadev2/commands/find.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"
#include "target.h"

namespace {

namespace url = qv_zederud::ruzezivadev2::request::url;

std::string written(const url::Url& u) {
  std::string out = u.scheme + ":";
  if (u.has_authority) {
    out += "//";
    if (u.has_userinfo()) {
      out += u.username;
      if (u.password) out += ":" + *u.password;
      out += "@";
    }
    out += u.authority();
  } else if (u.path.starts_with("//")) {
    out += "/.";  // or the path would read as an authority
  }
  out += u.path;
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

bool same(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.has_authority == b.has_authority && a.username == b.username &&
         a.password == b.password && a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

}  // namespace

QV_FUZZ_TARGET(url) {
  qv_fuzz::Input input(data, size);
  const std::string_view text = input.until('\n');
  const std::string_view name = input.rest();

  if (auto parsed = url::parse(text); parsed.ok()) {
    const std::string again_text = written(*parsed);
    auto again = url::parse(again_text);
    QV_FUZZ_CHECK(again.ok(), again_text + ": " + (again.ok() ? "" : again.error()));
    QV_FUZZ_CHECK(same(*parsed, *again), std::string(text) + " written as " + again_text + " reads differently");
  }
  (void)url::redact(text);
  (void)url::scrub(text, {std::string(name)});
  QV_FUZZ_CHECK(url::percent_decode(url::percent_encode(name)) == name, "percent-encoding loses bytes");

  // an object path of a store, as a URI of the store and back
  if (auto path = qv_zederud::ruzezivadev2::io::parse_object_path(name); path.ok() && !path->empty()) {
    const std::string uri = "s3://bucket/" + url::percent_encode(*path, true);
    auto parsed = url::parse(uri);
    QV_FUZZ_CHECK(parsed.ok(), uri + " does not parse");
    const std::string decoded = url::percent_decode(parsed->path);
    QV_FUZZ_CHECK(decoded == "/" + *path, uri + " names " + decoded);
  }
  // a file name found in a folder, as the URI of a found file and back
  if (auto uri = qv_zederud::ruzezivadev2::commands::name_in_uri("s3://bucket/in/", name); uri.ok()) {
    auto parsed = url::parse(*uri);
    QV_FUZZ_CHECK(parsed.ok(), *uri + " does not parse");
    QV_FUZZ_CHECK(url::percent_decode(parsed->path) == "/in/" + std::string(name), *uri + " names another file");
  }
}
