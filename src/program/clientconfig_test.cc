/*
 * Checks the settings code from path building to file reading, and compares results, origins and
 * error texts with literal expectations. EnvTest keeps a map of variables that tests change
 * through Set; Env() turns the map into the environment handed to Dir, Path, Load and Resolve, so
 * the process's own environment is not touched. LoadTest builds on it with a temporary directory,
 * where tests write a file, link, FIFO or directory and then call Load. Path cleaning is also
 * compared with std::filesystem over a large set of generated inputs. Line parsing and quote
 * removal are tested without files.
 */
#include "program/clientconfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace corvan::program::clientconfig {
namespace {

namespace fs = std::filesystem;

// The environment each test describes, handed to the settings code as the program hands it its own.
class EnvTest : public testing::Test {
 protected:
  // Sets name to value, or unsets it when value is null.
  void Set(const std::string& name, const char* value) {
    // Null and "" are different states: null removes the variable, "" leaves it set but empty. The
    // cases use both, since the settings code must treat them alike.
    if (value) {
      variables_[name] = value;
    } else {
      variables_.erase(name);
    }
  }

  // The environment is built from the map on each call, so a test calls Env() again after a Set.
  base::Environment Env() const {
    return base::Environment(base::Environment::Variables(variables_.begin(), variables_.end()));
  }

 private:
  // Lives as long as one test, so a value set by one table case stays for the next unless that
  // case replaces or unsets it.
  std::map<std::string, std::string> variables_;
};

TEST_F(EnvTest, DirAndPathFollowTheEnvironment) {
  const struct {
    const char* xdg;
    const char* home;
    std::string dir;
  } cases[] = {
      {"/cfg/", "/home/u", "/cfg/corvan"},
      {"/cfg", nullptr, "/cfg/corvan"},
      {"/a/b/..", nullptr, "/a/corvan"},
      {"//x//./y/.", nullptr, "/x/y/corvan"},
      {"/..", nullptr, "/corvan"},
      {"/../a/../..", nullptr, "/corvan"},
      {"rel/dir", nullptr, "rel/dir/corvan"},
      {"./rel", nullptr, "rel/corvan"},
      {"../up", nullptr, "../up/corvan"},
      {"a/../..", nullptr, "../corvan"},
      {"../../x/..", nullptr, "../../corvan"},
      {"", "/home/u", "/home/u/.config/corvan"},
      {nullptr, "/home/u/", "/home/u/.config/corvan"},
      {nullptr, "/", "/.config/corvan"},
      {nullptr, "home", "home/.config/corvan"},
  };
  // Both variables are set on each pass, with null unsetting, so no case sees the previous one's
  // values. For "/a/b/.." the joined text is "/a/b/../corvan"; ".." takes "b" along and
  // "/a/corvan" is left.
  for (const auto& c : cases) {
    Set("XDG_CONFIG_HOME", c.xdg);
    Set("HOME", c.home);
    base::Result<std::string> dir = Dir(Env());
    ASSERT_TRUE(dir.Ok()) << c.dir;
    EXPECT_EQ(dir.Value(), c.dir);
    base::Result<std::string> path = Path(Env(), "client.env");
    ASSERT_TRUE(path.Ok()) << c.dir;
    EXPECT_EQ(path.Value(), c.dir + "/client.env");
  }
}

// The name is joined to "/cfg/corvan" before cleaning, so its ".." removes "corvan" and its "."
// goes, which leaves "/cfg/other/client.env".
TEST_F(EnvTest, PathCleansTheNameToo) {
  Set("XDG_CONFIG_HOME", "/cfg");
  base::Result<std::string> path = Path(Env(), "../other/./client.env");
  ASSERT_TRUE(path.Ok());
  EXPECT_EQ(path.Value(), "/cfg/other/client.env");
}

// The elements joined and cleaned as the standard library's path type does it.
std::string FilesystemJoin(std::initializer_list<std::string> elements) {
  fs::path joined;
  for (const std::string& e : elements) {
    // Appending an empty path would add a final "/", so empty elements are skipped as Join skips
    // them. An absolute element replaces what came before, in both.
    if (!e.empty()) joined /= e;
  }
  std::string clean = joined.lexically_normal().string();
  // lexically_normal keeps a final "/" that Join drops; the size check keeps the root "/" whole.
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

// The settings path, name in the directory that XDG_CONFIG_HOME names, joined that way.
std::string FilesystemPath(const std::string& xdg, const std::string& name) {
  // Two joins, because Path gets a directory that Dir has already cleaned. With ".." and "../x/.."
  // the inner join gives "../corvan" and the outer one "..".
  return FilesystemJoin({FilesystemJoin({xdg, "corvan"}), name});
}

TEST_F(EnvTest, PathIsTheFilesystemJoin) {
  const struct {
    const char* xdg;
    const char* name;
  } cases[] = {
      {"/", "client.env"},     {"//", "/"},          {"///a//b///", "c//"},
      {"/cfg", "/etc/passwd"}, {"rel", "/abs/./x"},  {"/cfg", ""},
      {"/cfg", "."},           {"/cfg", ".."},       {"/cfg", "../.."},
      {"/cfg", "../../../x"},  {"a", "../../../x"},  {".", ".."},
      {"..", "../x/.."},       {"./.", "./."},       {"a/./b/../../..", "c"},
      {"...", "..."},          {".a/..b", "b../.c"}, {"/x/../..", "../y"},
      {"a b/c\\d", "e\t f"},   {"/ä/ö", "../ü"},     {"-", "--"},
  };
  for (const auto& c : cases) {
    Set("XDG_CONFIG_HOME", c.xdg);
    base::Result<std::string> path = Path(Env(), c.name);
    ASSERT_TRUE(path.Ok()) << c.xdg << " " << c.name;
    EXPECT_EQ(path.Value(), FilesystemPath(c.xdg, c.name)) << c.xdg << " " << c.name;
  }
  // Every setting and name of up to five characters made of "a", "." and "/".
  std::vector<std::string> words = {""};
  // Words from begin up to end are those of the previous length, and each is extended by the three
  // characters. end is fixed before the inner loop, which would otherwise run on into the words it
  // adds. The result is 1 + 3 + 9 + 27 + 81 + 243 = 364 words, so 363 settings times 364 names are
  // compared below.
  for (std::size_t begin = 0, length = 1; length <= 5; ++length) {
    const std::size_t end = words.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char ch : {'a', '.', '/'}) words.push_back(words[i] + ch);
    }
    begin = end;
  }
  for (const std::string& xdg : words) {
    if (xdg.empty()) continue;  // then HOME decides
    Set("XDG_CONFIG_HOME", xdg.c_str());
    for (const std::string& name : words) {
      base::Result<std::string> path = Path(Env(), name);
      ASSERT_TRUE(path.Ok()) << xdg << " " << name;
      // Stops at the first mismatch; one cleaning mistake could otherwise print thousands of
      // failures.
      ASSERT_EQ(path.Value(), FilesystemPath(xdg, name)) << xdg << " " << name;
    }
  }
}

TEST_F(EnvTest, NoHomeIsAnErrorEverywhere) {
  const struct {
    const char* xdg;
    const char* home;
  } cases[] = {{nullptr, nullptr}, {"", ""}, {nullptr, ""}, {"", nullptr}};
  for (const auto& c : cases) {
    Set("XDG_CONFIG_HOME", c.xdg);
    Set("HOME", c.home);
    base::Result<std::string> dir = Dir(Env());
    ASSERT_FALSE(dir.Ok());
    EXPECT_EQ(dir.Failure().Text(), "$HOME is not defined");
    base::Result<std::string> path = Path(Env(), "client.env");
    ASSERT_FALSE(path.Ok());
    EXPECT_EQ(path.Failure().Text(), "$HOME is not defined");
    // Load stops when the path cannot be told, before it opens anything, and passes Dir's error on
    // unchanged.
    Loaded loaded = Load(Env(), "client.env");
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->Text(), "$HOME is not defined");
    EXPECT_TRUE(loaded.settings.empty());
  }
}

TEST_F(EnvTest, ResolvePrefersFlagThenEnvironmentThenFile) {
  // EMPTY shows that a file entry counts even with an empty value and gives kFile, whereas an
  // empty flag or variable is passed over for the next source.
  const Settings file = {{"CORVAN_SERVER", "https://file"}, {"EMPTY", ""}};
  const struct {
    const char* flag;
    const char* env;
    std::string key;
    std::string want;
    Origin from;
  } cases[] = {
      {"https://flag", "https://env", "CORVAN_SERVER", "https://flag", Origin::kFlag},
      {"", "https://env", "CORVAN_SERVER", "https://env", Origin::kVariable},
      {"", "", "CORVAN_SERVER", "https://file", Origin::kFile},
      {"", nullptr, "CORVAN_SERVER", "https://file", Origin::kFile},
      {" flag ", nullptr, "CORVAN_SERVER", " flag ", Origin::kFlag},
      {"", " env ", "CORVAN_SERVER", " env ", Origin::kVariable},
      {"", nullptr, "EMPTY", "", Origin::kFile},
      {"", nullptr, "CORVAN_TOKEN", "", Origin::kNone},
      {"", nullptr, "corvan_server", "", Origin::kNone},
  };
  for (const auto& c : cases) {
    Set(c.key, c.env);
    const Resolved resolved = Resolve(Env(), c.flag, c.key, file);
    EXPECT_EQ(resolved.value, c.want) << c.key << " flag=" << c.flag;
    EXPECT_EQ(resolved.from, c.from) << c.key << " flag=" << c.flag;
    // The cases use different keys, so without this a variable set for one would still be in the
    // environment of later ones.
    Set(c.key, nullptr);
  }
}

TEST(ParseLine, FindsKeyAndValue) {
  const struct {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"KEY=value", {{"KEY", "value"}}},
      {"KEY=", {{"KEY", ""}}},
      {" \tKEY \t= \tvalue \t", {{"KEY", "value"}}},
      {"\xe3\x80\x80KEY\xc2\xa0=\xc2\x85value\xe2\x80\xa9", {{"KEY", "value"}}},
      {"export CORVAN_TOKEN='x y'", {{"CORVAN_TOKEN", "x y"}}},
      {"export  KEY=v", {{"KEY", "v"}}},
      {"export export KEY=v", {{"export KEY", "v"}}},
      {"export\tKEY=v", {{"export\tKEY", "v"}}},
      {"EXPORT KEY=v", {{"EXPORT KEY", "v"}}},
      {"export =v", std::nullopt},
      {"export KEY", std::nullopt},
      {"=value", std::nullopt},
      {" = value", std::nullopt},
      {"KEY", std::nullopt},
      {"TOKEN=abc==", {{"TOKEN", "abc=="}}},
      {"A=b=c", {{"A", "b=c"}}},
      {"# KEY=value", std::nullopt},
      {"  \t# KEY=value", std::nullopt},
      {"export #KEY=value", {{"#KEY", "value"}}},
      {"KEY=value # note", {{"KEY", "value # note"}}},
      {"KEY=$HOME/x", {{"KEY", "$HOME/x"}}},
      {"KEY=\" spaced \"", {{"KEY", " spaced "}}},
      {"KEY=\"a\\\"b\"", {{"KEY", "a\\\"b"}}},
      {"KEY='\"'", {{"KEY", "\""}}},
      {"\"KEY\"=v", {{"\"KEY\"", "v"}}},
      {"\xef\xbb\xbfKEY=v", {{"\xef\xbb\xbfKEY", "v"}}},
      {"\xef\xbb\xbf#KEY=v", {{"\xef\xbb\xbf#KEY", "v"}}},
      {"KEY=v\xa0", {{"KEY", "v\xa0"}}},
      {"KEY=v\r", {{"KEY", "v"}}},
  };
  // The order of steps in parseLine decides several cases. The "#" test comes before "export " is
  // removed, so "export #KEY=value" gives the key "#KEY". Only one "export " with a plain space
  // goes, so "export export KEY=v" keeps "export KEY". The split is at the first "=", so "A=b=c"
  // has the value "b=c".
  for (const auto& c : cases) {
    std::optional<Line> got = parseLine(c.line);
    // Must end the test on a mismatch: the checks below read c.want whenever got holds an entry.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << testing::PrintToString(c.line);
    if (got) {
      EXPECT_EQ(got->key, c.want->first) << testing::PrintToString(c.line);
      EXPECT_EQ(got->value, c.want->second) << testing::PrintToString(c.line);
    }
  }
}

// A lone quote is both first and last character, so the length check is what keeps it. Backslashes
// mean nothing here, and of two nested pairs only the outer one goes.
TEST(Unquote, RemovesOneMatchingPairOnly) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},           {"\"", "\""},           {"'", "'"},       {"\"\"", ""},
      {"''", ""},         {"\"x'", "\"x'"},       {"'x\"", "'x\""}, {"\"\"x\"\"", "\"x\""},
      {"\" x \"", " x "}, {"\"a\\\"\"", "a\\\""}, {"x\"", "x\""},   {"plain", "plain"},
  };
  // unquote returns a view into its argument; c.in outlives the comparison.
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.want) << c.in;
}

// A settings directory of its own under a fresh temporary directory, named by XDG_CONFIG_HOME.
class LoadTest : public EnvTest {
 protected:
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array. The
  // subdirectory has to be the one Dir appends to XDG_CONFIG_HOME, or Load would look elsewhere
  // than path_.
  void SetUp() override {
    char tmpl[] = "/tmp/clientconfig_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    Set("XDG_CONFIG_HOME", root_.c_str());
    fs::create_directory(SettingsDir());
    path_ = (SettingsDir() / "client.env").string();
  }

  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(root_, ec);
  }

  fs::path SettingsDir() const { return fs::path(root_) / "corvan"; }

  // Replaces the earlier content, so a test may call it once per case. Binary mode keeps line ends
  // as given, and the stream is closed on return, before the caller loads the file.
  void Write(std::string_view content) const {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f << content;
    ASSERT_TRUE(f.good());
  }

  std::string root_;
  // The full path as Load builds it; the expected error texts are put together from it.
  std::string path_;
};

TEST_F(LoadTest, ReadsEveryEntryLaterOnesWinning) {
  Write(
      "# settings\n"
      "\n"
      "CORVAN_SERVER=https://a.example\n"
      "export CORVAN_TOKEN=\"tok en==\"\n"
      "other=1\n"
      "Other=2\n"
      "junk line\n"
      "DUP=first\n"
      "DUP=\n"
      "LAST='no line feed'");
  // "junk line" has no "=" and gives no entry. The second DUP replaces the first although its
  // value is empty, and the last line is stored at the end of the file without a line feed.
  Loaded loaded = Load(Env(), "client.env");
  EXPECT_FALSE(loaded.error);
  const Settings want = {{"CORVAN_SERVER", "https://a.example"},
                         {"CORVAN_TOKEN", "tok en=="},
                         {"other", "1"},
                         {"Other", "2"},
                         {"DUP", ""},
                         {"LAST", "no line feed"}};
  EXPECT_EQ(loaded.settings, want);
}

TEST_F(LoadTest, LineEndings) {
  const struct {
    std::string content;
    Settings want;
  } cases[] = {
      {"A=\"1\"\r\nB='2'\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=\"1\"\nB='2'\n", {{"A", "1"}, {"B", "2"}}},
      {"A=\"1\"\r\nB='2'\r", {{"A", "1"}, {"B", "2"}}},
      // Only one carriage return before the line feed goes; a lone one is part of the line.
      {"A='1\r'\r\n", {{"A", "1\r"}}},
      {"A=1\rB=2\r", {{"A", "1\rB=2"}}},
      {"A=1\n\n\n", {{"A", "1"}}},
      {"", {}},
  };
  // The quoted values show that the carriage return goes before the quotes are looked at; were it
  // still last, it would not match the opening quote and both quotes would stay.
  for (const auto& c : cases) {
    Write(c.content);
    Loaded loaded = Load(Env(), "client.env");
    EXPECT_FALSE(loaded.error) << testing::PrintToString(c.content);
    EXPECT_EQ(loaded.settings, c.want) << testing::PrintToString(c.content);
  }
}

TEST_F(LoadTest, FileLargerThanTheBuffer) {
  std::string content;
  for (int i = 0; i < 20000; ++i)
    content += "K" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  // Ensures that the buffer is refilled several times. The first 65536 bytes end after "K564" of
  // "K5646=v5646", so a cut line must be moved to the front and completed by a later read.
  ASSERT_GT(content.size(), 3u * 65536);
  Write(content);
  Loaded loaded = Load(Env(), "client.env");
  EXPECT_FALSE(loaded.error);
  // Checked before the lookups below, since operator[] adds an empty entry for a key that is not
  // there.
  ASSERT_EQ(loaded.settings.size(), 20000u);
  for (int i : {0, 4999, 5000, 12345, 19999}) {
    EXPECT_EQ(loaded.settings["K" + std::to_string(i)], "v" + std::to_string(i));
  }
}

TEST_F(LoadTest, LineLengthLimit) {
  // A line of size bytes before its line end; a carriage return before the line feed counts.
  const struct {
    std::size_t size;
    std::string end;
    bool ok;
  } cases[] = {
      {65535, "\n", true}, {65536, "\n", false}, {65535, "\r\n", true}, {65536, "\r\n", false},
      {65535, "", true},   {65536, "", false},   {200000, "\n", false},
  };
  // The buffer holds 65536 bytes, so 65535 bytes and a line feed just fit. At 65536 bytes it is
  // full with no line feed in it, which is an error even when the file ends there.
  for (const auto& c : cases) {
    const bool cr = c.end == "\r\n";
    // The 4 is the length of "BIG=". With a carriage return, size 65535 means 65530 times "x", as
    // the return takes one of the bytes.
    std::string line = "BIG=" + std::string(c.size - 4 - (cr ? 1 : 0), 'x') + (cr ? "\r" : "");
    Write("A=1\nB=2\n" + line + (c.end.empty() ? "" : "\nAFTER=1\n"));
    Loaded loaded = Load(Env(), "client.env");
    SCOPED_TRACE(std::to_string(c.size) + testing::PrintToString(c.end));
    EXPECT_EQ(loaded.settings["A"], "1");
    EXPECT_EQ(loaded.settings["B"], "2");
    if (c.ok) {
      EXPECT_FALSE(loaded.error);
      EXPECT_EQ(loaded.settings["BIG"].size(), c.size - 4 - (cr ? 1 : 0));
    } else {
      ASSERT_TRUE(loaded.error);
      EXPECT_EQ(loaded.error->Text(), "read " + path_ + ": line 3 is too long (over 65535 bytes)");
      // Reading ends at the long line: neither a part of it nor anything after it is stored, while
      // A and B stay.
      EXPECT_EQ(loaded.settings.count("BIG"), 0u);
      EXPECT_EQ(loaded.settings.count("AFTER"), 0u);
    }
  }
}

TEST_F(LoadTest, MissingFileOrDirectoryIsEmpty) {
  Loaded loaded = Load(Env(), "client.env");
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(loaded.settings.empty());

  // Opening follows the link, so a link whose target is absent counts as a missing file, not as a
  // failure.
  fs::create_symlink(root_ + "/nowhere", path_);
  loaded = Load(Env(), "client.env");
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(loaded.settings.empty());

  Set("XDG_CONFIG_HOME", (root_ + "/absent/deeper").c_str());
  loaded = Load(Env(), "client.env");
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(loaded.settings.empty());
}

TEST_F(LoadTest, SymlinkToAFileIsFollowed) {
  std::ofstream(root_ + "/real") << "A=1\n";
  fs::create_symlink(root_ + "/real", path_);
  Loaded loaded = Load(Env(), "client.env");
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, (Settings{{"A", "1"}}));
}

TEST_F(LoadTest, FifoIsRefusedWithoutWaitingForAWriter) {
  // Nobody has the FIFO open for writing, so a plain blocking open would hang the test here
  // instead of failing it.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  Loaded loaded = Load(Env(), "client.env");
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->Text(), "open " + path_ + ": not a regular file");
  EXPECT_TRUE(loaded.settings.empty());
}

// The path is swapped between a settings file and a FIFO that a writer holds open without
// writing: a check of the path followed by its opening would now and then open the FIFO and wait
// on it for ever. Each load reads the file or refuses the FIFO, and none waits (a check before the
// opening waits within some thousands of loads).
TEST_F(LoadTest, APathSwappedForAFifoIsNeverWaitedOn) {
  Write("A=1\n");
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Linux opens a FIFO for reading and writing without waiting for another side, and this
  // descriptor then counts as its writer.
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::atomic<bool> done = false;
  // The exchange is one atomic step, so path_ exists at every moment. A gap would let a load find
  // no file and return empty settings, which the check below would report.
  std::thread swapper([&] {
    while (!done) renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
  });
  // Runs apart from the test's thread, so that a load that hangs can be noticed after a time
  // limit.
  auto loads = std::async(std::launch::async, [&] {
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
      Loaded loaded = Load(Env(), "client.env");
      if (loaded.error) {
        EXPECT_EQ(loaded.error->Text(), "open " + path_ + ": not a regular file");
        ++refused;
      } else {
        EXPECT_EQ(loaded.settings, (Settings{{"A", "1"}}));
      }
    }
    return refused;
  });
  const bool ended = loads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The order matters: the swapping stops first, then the writer closes, so a stuck reader sees
  // the end of the FIFO. Only then may the test return, because the future's destructor waits for
  // its task.
  done = true;
  swapper.join();
  close(writer);  // lets a load that waits on the FIFO end, so that the test can
  ASSERT_TRUE(ended) << "a load waited on the FIFO";
  // Without at least one refusal the loads never met the FIFO and the test would have shown
  // nothing.
  EXPECT_GT(loads.get(), 0);
}

TEST_F(LoadTest, ReadingStopsPastOneMebibyte) {
  const std::string line = "A=1\n";
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    std::string content;
    while (content.size() + line.size() <= size) content += line;
    // The 4-byte lines fill 1 MiB exactly, 262144 of them. One byte more leaves a single "#",
    // which reads as a comment and so adds no entry.
    content.append(size - content.size(), '#');
    std::ofstream(path_, std::ios::trunc) << content;
    Loaded loaded = Load(Env(), "client.env");
    // Holds for both sizes, since lines read before the limit is passed are kept along with the
    // error.
    EXPECT_EQ(loaded.settings, (Settings{{"A", "1"}})) << size;
    if (size == std::size_t{1} << 20) {
      // The message is only evaluated when the check fails, so an absent error is not
      // dereferenced.
      EXPECT_FALSE(loaded.error) << loaded.error->Text();
    } else {
      ASSERT_TRUE(loaded.error) << size;
      EXPECT_EQ(loaded.error->Text(), "read " + path_ + ": file larger than 1 MiB");
    }
  }
}

TEST_F(LoadTest, OpenFailuresCarryTheSystemDescription) {
  // A regular file where a directory should be.
  std::ofstream(root_ + "/plain") << "A=1\n";
  // Only a "no such file" failure counts as missing; a path that runs through a regular file fails
  // differently and must be reported.
  Set("XDG_CONFIG_HOME", (root_ + "/plain").c_str());
  Loaded loaded = Load(Env(), "client.env");
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->Text(), "open " + root_ + "/plain/corvan/client.env: not a directory");
  EXPECT_TRUE(loaded.settings.empty());

  Set("XDG_CONFIG_HOME", root_.c_str());
  // A link to itself can never be resolved, which gives a second open failure that is not a
  // missing file.
  fs::create_symlink(path_, path_);
  loaded = Load(Env(), "client.env");
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->Text(), "open " + path_ + ": too many levels of symbolic links");
  EXPECT_TRUE(loaded.settings.empty());
}

TEST_F(LoadTest, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files of any mode";
  Write("A=1\n");
  // With no permission bits set even the file's owner cannot open it.
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  Loaded loaded = Load(Env(), "client.env");
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->Text(), "open " + path_ + ": permission denied");
  EXPECT_TRUE(loaded.settings.empty());
}

TEST_F(LoadTest, DirectoryFailsOnTheFirstRead) {
  fs::create_directory(path_);
  Loaded loaded = Load(Env(), "client.env");
  ASSERT_TRUE(loaded.error);
  // OpenSettings lets a directory through, so the text begins with "read", not "open".
  EXPECT_EQ(loaded.error->Text(), "read " + path_ + ": is a directory");
  EXPECT_TRUE(loaded.settings.empty());
}

int OpenDescriptors() {
  int n = 0;
  // The iterator's own descriptor is in the listing too. It adds the same to each count, so only
  // differences between two calls mean anything.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(LoadTest, ClosesTheFileOnEveryPath) {
  const int before = OpenDescriptors();
  Write("A=1\n");
  (void)Load(Env(), "client.env");
  // The three loads end in different ways: a full read, a line too long for the buffer, and a read
  // that fails on a directory.
  Write(std::string(70000, 'x'));
  (void)Load(Env(), "client.env");
  fs::remove(path_);
  fs::create_directory(path_);
  (void)Load(Env(), "client.env");
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace corvan::program::clientconfig
