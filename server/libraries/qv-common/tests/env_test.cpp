#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "qv_common/env.h"
#include "qv_common/files.h"
#include "qv_common/random.h"
#include "qv_common/text.h"
#include "qv_testing/env.h"

using namespace qv_common;
namespace fs = std::filesystem;

TEST(Env, HomeComesFromTheVariableEvenWhenEmpty) {
  ScopedEnv env;
  env.set("HOME", "/somewhere/else");
  EXPECT_EQ(env::get_home_dir(), fs::path("/somewhere/else"));
  env.set("HOME", "");
  EXPECT_EQ(env::get_home_dir(), fs::path());
  env.unset("HOME");
  EXPECT_FALSE(env::get_home_dir().empty());  // the password database's entry
}

TEST(Env, VariablesMustBeUtf8OrAreReadLossily) {
  ScopedEnv env;
  env.set("QV_TEST_VAR", "caf\xc3\xa9");
  EXPECT_EQ(env::var("QV_TEST_VAR"), "caf\xc3\xa9");
  env.set("QV_TEST_VAR",
          "a\xff"
          "b");
  EXPECT_EQ(env::var("QV_TEST_VAR"), std::nullopt);
  EXPECT_EQ(env::var_lossy("QV_TEST_VAR"),
            "a\xef\xbf\xbd"
            "b");
  env.unset("QV_TEST_VAR");
  EXPECT_EQ(env::var("QV_TEST_VAR"), std::nullopt);
  EXPECT_EQ(env::var_lossy("QV_TEST_VAR"), std::nullopt);
}

TEST(Env, CurrentDirFailureIsFatal) {
  TempDir dir;
  EXPECT_EQ(env::get_current_dir(), fs::current_path());
  const fs::path gone = dir.path() / "gone";
  EXPECT_DEATH(
      {
        fs::create_directory(gone);
        fs::current_path(gone);
        fs::remove(gone);
        env::get_current_dir();
      },
      "Failed to get current directory: No such file or directory \\(os error 2\\)");
}

TEST(Env, EnvironmentErrorMessages) {
  using Kind = env::EnvironmentError::Kind;
  const std::pair<env::EnvironmentError, const char*> cases[] = {
      {{Kind::ExecutablePath, "boom"}, "Path of the executing program cannot be determined: boom"},
      {{Kind::ExecutableDir, "boom"}, "Directory of the executing program cannot be determined: boom"},
      {{Kind::ExecutableDirUnknown}, "Directory of the executing program cannot be identified"},
      {{Kind::ExecutableFile, "boom"}, "File of the executing program cannot be determined: boom"},
      {{Kind::ExecutableFileUnknown}, "File of the executing program cannot be identified"},
      {{Kind::FileSystem, "boom"}, "An error occurred running file system operations: boom"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
}

TEST(Text, LossyUtf8ReplacesEachMaximalBadSequence) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},  // truncated character: one replacement
      {"\xe2\x82"
       "a",
       r + "a"},
      {"\xed\xa0\x80", r + r + r},  // a surrogate: the lead byte is bad on its own
      {"\xf0\x9f\x98\x80\xc0\xaf", "\xf0\x9f\x98\x80" + r + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::lossy_utf8(in), out);
    EXPECT_EQ(text::is_utf8(in), in == out);
  }
}

// Each row: bytes, then their document, display and quoted forms.
TEST(Text, MessagesAreEscapedInOneSchemeForDocumentsTerminalsAndLogs) {
  struct Case {
    std::string in, document, display, quoted;
  };
  const Case cases[] = {
      {"plain 'text'", "plain 'text'", "plain 'text'", "\"plain 'text'\""},
      {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80",
       "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"3\xc0"
       "4",
       "3\\xc04", "3\\xc04", "\"3\\xc04\""},
      {"\x80\xff", "\\x80\\xff", "\\x80\\xff", "\"\\x80\\xff\""},
      {"\xe2\x82", "\\xe2\\x82", "\\xe2\\x82", "\"\\xe2\\x82\""},                     // ends inside a character
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", "\"\\xc0\\xaf\""},                     // an overlong '/'
      // a terminal's clear-screen and title sequences, and a carriage return
      {"\x1b[2J\x1b]0;t\x07", "\x1b[2J\x1b]0;t\x07", "\\u{1b}[2J\\u{1b}]0;t\\u{7}", "\"\\u{1b}[2J\\u{1b}]0;t\\u{7}\""},
      {"a\rb", "a\rb", "a\\rb", "\"a\\rb\""},
      {"two\nlines\tand tab", "two\nlines\tand tab", "two\nlines\tand tab", "\"two\\nlines\\tand tab\""},
      {std::string("nul\0", 4) + "\x7f", std::string("nul\0", 4) + "\x7f", "nul\\0\\u{7f}", "\"nul\\0\\u{7f}\""},
      {"c1 \xc2\x9b"
       "2J \xc2\xa0",
       "c1 \xc2\x9b"
       "2J \xc2\xa0",
       "c1 \\u{9b}2J \xc2\xa0", "\"c1 \\u{9b}2J \xc2\xa0\""},
      {"\"q\" \\", "\"q\" \\", "\"q\" \\", "\"\\\"q\\\" \\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::valid_utf8(c.in), c.document) << c.in;
    EXPECT_EQ(text::printable(c.in), c.display) << c.in;
    EXPECT_EQ(text::quoted(c.in), c.quoted) << c.in;
    EXPECT_TRUE(text::is_utf8(text::valid_utf8(c.in)));
  }
}

TEST(Text, AnExcerptCutsALongValueAtACharacter) {
  const std::string hundred(100, 'a');
  EXPECT_EQ(text::excerpt(""), "");
  EXPECT_EQ(text::excerpt(hundred), hundred);
  EXPECT_EQ(text::excerpt(hundred + "b"), hundred + " ...");
  EXPECT_EQ(text::excerpt(std::string(200 << 10, '7')), std::string(100, '7') + " ...");
  // a character across the cut is left out whole: 99 bytes, then a 2-byte and a 4-byte character
  const std::string e_acute = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";
  EXPECT_EQ(text::excerpt(std::string(99, 'a') + e_acute + "b"), std::string(99, 'a') + " ...");
  EXPECT_EQ(text::excerpt(std::string(98, 'a') + smile), std::string(98, 'a') + " ...");
  EXPECT_EQ(text::excerpt(std::string(96, 'a') + smile + smile), std::string(96, 'a') + smile + " ...");
  // bytes that are no UTF-8 at all are cut where they lie
  EXPECT_EQ(text::excerpt(std::string(150, '\x80')), std::string(97, '\x80') + " ...");
}

TEST(Random, PasswordsAre32LettersOrDigitsAndDiffer) {
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 200; ++i) {
    const std::string p = random::password();
    ASSERT_EQ(p.size(), 32u);
    for (char c : p) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << p;
      used.insert(c);
    }
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
  // 6400 draws from 62 characters: every one of them shows up, the last ones included
  EXPECT_EQ(used.size(), 62u);
}

TEST(Files, ReadsWithinTheBound) {
  TempDir dir;
  const fs::path file = dir.path() / "f.yaml";
  std::ofstream(file) << "12345";
  EXPECT_EQ(*files::read_file(file, 5), "12345");
  // A sparse terabyte is refused by its size, before it is read.
  const fs::path huge = dir.path() / "huge";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uintmax_t{1} << 40);
  struct Case {
    fs::path path;
    std::size_t limit;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {file, 4, EFBIG, "larger than the limit of 4 bytes"},
      {huge, 1 << 20, EFBIG, "larger than the limit of 1048576 bytes"},
      // files of /proc state no size: they are bounded as they are read
      {"/proc/self/status", 16, EFBIG, "larger than the limit of 16 bytes"},
      {dir.path(), 100, EISDIR, "Is a directory (os error 21)"},
      {dir.path() / "missing", 100, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = files::read_file(c.path, c.limit);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // a stream without a known size stops at the bound too
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
  ::close(fds[1]);
  auto piped = files::read_all(fds[0], 5);
  ::close(fds[0]);
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error().code, EFBIG);
}

namespace {

// A socket bound at `path`, closed with the object (the node stays).
class BoundSocket {
 public:
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

}  // namespace

// Only a regular file is read whole, symbolic links followed: anything else is
// refused by its type before it is read, a FIFO without waiting for a writer
// and a device without acting on it.
TEST(Files, ReadFileTakesOnlyRegularFiles) {
  TempDir dir;
  const fs::path base = dir.path();
  std::ofstream(base / "plain") << "key: value\n";
  fs::create_directory(base / "folder");
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  fs::create_symlink(base / "plain", base / "to-plain");
  fs::create_symlink(base / "fifo", base / "to-fifo");
  BoundSocket socket(base / "socket");
  ASSERT_TRUE(socket.bound());
  // A private device node (/dev/zero's numbers): endless if it were read.
  const bool device = ::mknod((base / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;

  auto plain = files::read_file(base / "plain", 1024);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "key: value\n");
  auto linked = files::read_file(base / "to-plain", 1024);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, "key: value\n");

  struct Case {
    fs::path path;
    int code;
    std::string message;
  };
  std::vector<Case> cases = {
      {base / "missing", ENOENT, "No such file or directory (os error 2)"},
      {base / "plain" / "below", ENOTDIR, "Not a directory (os error 20)"},
      {base / "folder", EISDIR, "Is a directory (os error 21)"},
      {base / "fifo", 0, "not a regular file but a FIFO"},
      {base / "to-fifo", 0, "not a regular file but a FIFO"},
      {base / "socket", 0, "not a regular file but a socket"},
  };
  if (device) cases.push_back({base / "zero", 0, "not a regular file but a character device"});
  for (const Case& c : cases) {
    auto read = files::read_file(c.path, 1024);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().code, c.code) << c.path;
    EXPECT_EQ(read.error().message(), c.message) << c.path;
  }
  if (!device) GTEST_SKIP() << "no device node could be made here";
}

TEST(Files, HiddenSiblingNameFitsWheneverTheNameDoes) {
  TempDir dir;
  const std::string tag(32, 'f');
  struct Case {
    std::string name;
    std::size_t kept;  // bytes of the name in the sibling's name
  };
  const Case cases[] = {
      {"data.csv", 8},
      {std::string(214, 'a'), 214},  // the longest that fits whole
      {std::string(215, 'a'), 214},
      {std::string(255, 'a'), 214},
      {[] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += "\u20ac";
         return s;
       }(),
       213},  // 3-byte characters
      {"x" +
           [] {
             std::string s;
             for (int i = 0; i < 127; ++i) s += "\u00e9";
             return s;
           }(),
       213},
  };
  for (const auto& c : cases) {
    const std::string sibling = files::hidden_sibling_name(c.name, tag, ".upload");
    EXPECT_EQ(sibling, "." + c.name.substr(0, c.kept) + "." + tag + ".upload") << c.name.size();
    EXPECT_LE(sibling.size(), files::kNameMax);
    EXPECT_TRUE(text::is_utf8(sibling));
    // the folder takes both names
    EXPECT_TRUE(std::ofstream(dir.path() / c.name).good()) << c.name.size();
    EXPECT_TRUE(std::ofstream(dir.path() / sibling).good()) << sibling.size();
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  8080 \n", "8080"},
      {"\t\r\n", ""},
      {"", ""},
      {"a b", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // a zero-width space is not white space
      {" caf\xc3\xa9 ", "caf\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::trim(in), out) << in;
}
