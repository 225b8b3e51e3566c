/*
 * Tests two file-backed stores and the single app-data instance built on one of them. The record
 * store keeps a whole struct in one JSON file. The keyed store keeps JSON values under string
 * keys. The TempDir fixture gives each test a fresh directory that is deleted afterwards, and its
 * helpers return a path inside it, a file's exact bytes, or its permission bits. Some tests fork a
 * child to end a write at a hook, or to open a file that the parent still holds, and then check
 * the result in the parent.
 */
#include "core/storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/appdata/appdata.h"

namespace omnel::storage {
namespace {

namespace fs = std::filesystem;
using convert::Field;
using convert::FieldTable;

// Each Field pairs a member with two names, and the JSON checks at the end of the first test show
// that the file uses the first name, for example "Token" rather than "OAuthToken".
struct Token {
  std::string access;
  int64_t expiry = 0;
  static const FieldTable& Fields() {
    static const FieldTable t{"Token", "",
                              {Field<&Token::access>("Access", "access_token", "", convert::kOmitEmpty),
                               Field<&Token::expiry>("Expiry", "expiry")}};
    return t;
  }
};

// A narrower record that shares only Flag and Name with Rec, so a file written from it lacks Rec's
// other fields.
struct Old {
  bool flag = false;
  std::string name;
  static const FieldTable& Fields() {
    static const FieldTable t{"Old", "", {Field<&Old::flag>("Flag", "flag"), Field<&Old::name>("Name", "name")}};
    return t;
  }
};

// The defaults are true and 0.5, so reading back false and 0 proves the stored values were decoded
// and not left at their defaults.
struct Rec {
  bool flag = true;
  std::string name;
  double volume = 0.5;
  std::vector<std::string> folders;
  std::optional<Token> token;
  static const FieldTable& Fields() {
    static const FieldTable t{"Rec", "",
                              {Field<&Rec::flag>("Flag", "flag"), Field<&Rec::name>("Name", "name"),
                               Field<&Rec::volume>("Volume", "volume"), Field<&Rec::folders>("Folders", "folders"),
                               Field<&Rec::token>("Token", "OAuthToken")}};
    return t;
  }
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/omnel-storage-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  // remove_all also removes any temporary file that an interrupted write left behind.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Reads in binary so the before-and-after byte comparison in the interrupted-write test is
  // exact.
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Masks off the file-type bits, so the result compares directly with 0600.
  static mode_t Mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path dir_;
};

using RecordFile = TempDir;

// Opening a missing path creates an empty file at once, and reading that empty file reports
// end-of-data rather than a decode error.
TEST_F(RecordFile, MissingFileIsCreatedEmptyAndReadsAsEndOfData) {
  auto s = NewGobStorage(Path("settings"));
  ASSERT_TRUE(fs::exists(Path("settings")));
  EXPECT_EQ(fs::file_size(Path("settings")), 0u);
  Rec r;
  EXPECT_TRUE(IsEndOfData(s->Read(r)));

  Rec w;
  w.flag = false;  // false, zero and empty values are written too
  w.name = "";
  w.volume = 0;
  w.folders = {"/a", "/b"};
  w.token = Token{"tok", 0};
  ASSERT_FALSE(s->Write(w));
  // Checked after a Write because the write replaces the file, and the new file must still be
  // readable only by its owner.
  EXPECT_EQ(Mode(Path("settings")), 0600u);
  Rec back;
  ASSERT_FALSE(s->Read(back));
  EXPECT_FALSE(back.flag);
  EXPECT_EQ(back.volume, 0);
  EXPECT_EQ(back.folders, w.folders);
  ASSERT_TRUE(back.token.has_value());
  EXPECT_EQ(back.token->access, "tok");

  // Every field is stored under its name, the omitted-when-empty ones included.
  auto doc = util::ParseJson(Slurp(Path("settings")));
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc->contains("Volume"));
  EXPECT_TRUE((*doc)["Token"].contains("Expiry"));
}

// Read decodes over an existing object: members the file has are overwritten, and the rest keep
// their values. Here flag and name come from Old's file, while volume stays 0.75 and folders stays
// {"/keep"}.
TEST_F(RecordFile, ReadOverATargetKeepsFieldsTheFileLacks) {
  auto s = NewGobStorage(Path("r"));
  Old old{false, "n"};
  ASSERT_FALSE(s->Write(old));
  Rec r;
  r.volume = 0.75;
  r.folders = {"/keep"};
  ASSERT_FALSE(s->Read(r));
  EXPECT_FALSE(r.flag);
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.volume, 0.75);
  EXPECT_EQ(r.folders, std::vector<std::string>{"/keep"});
}

TEST_F(RecordFile, UndecodableFileIsAnErrorButNotEndOfData) {
  { std::ofstream(Path("r")) << "{not json"; }
  auto s = NewGobStorage(Path("r"));
  Rec r;
  // A util::Error tests true only when set, so ASSERT_FALSE on Write and Read means success
  // throughout.
  util::Error e = s->Read(r);
  ASSERT_TRUE(e);
  EXPECT_FALSE(IsEndOfData(e));
  fs::remove(Path("r"));
  // Once the file is removed after the store exists, Read reports NotFound, so the empty file is
  // created only when the store is constructed.
  e = s->Read(r);
  EXPECT_EQ(e.Kind(), util::ErrorKind::NotFound) << e.Text();
}

// The child's hook exits inside Write just before the rename. The parent then expects unchanged
// bytes, exactly one leftover file, the old record still readable, and later writes still working.
TEST_F(RecordFile, WriteInterruptedBeforeTheRenameLeavesTheOldFileWhole) {
  auto s = NewGobStorage(Path("settings"));
  Rec first;
  first.name = "first";
  first.folders = {"/one"};
  ASSERT_FALSE(s->Write(first));
  const std::string before = Slurp(Path("settings"));

  // Forking makes the exit inside the hook end only the child, leaving the parent's test state
  // intact.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The process dies between the synced temporary file and the rename.
    testing::before_rename = [](const std::string&) { ::_exit(0); };
    Rec second;
    // A 100000-character name makes any partial overwrite show up in the byte comparison below.
    second.name = std::string(100000, 'x');
    (void)s->Write(second);
    ::_exit(3);  // not reached unless the hook was skipped
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 0 means the hook ran, while 3 would mean Write finished without calling it.
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(Slurp(Path("settings")), before);
  size_t temps = 0;
  // Each comparison adds 0 or 1, counting every entry except the target itself.
  for (const auto& e : fs::directory_iterator(dir_)) temps += e.path().filename() != "settings";
  EXPECT_EQ(temps, 1u);  // the abandoned temporary file, beside the target
  Rec back;
  ASSERT_FALSE(s->Read(back));
  EXPECT_EQ(back.name, "first");

  Rec third;
  third.name = "third";
  // The leftover temporary file does not stop a later write from replacing the target.
  ASSERT_FALSE(s->Write(third));
  ASSERT_FALSE(s->Read(back));
  EXPECT_EQ(back.name, "third");
}

using KeyValueFile = TempDir;

// The bucket takes the file's base name, and the file is created with mode 0600. A stored integer
// 1 comes back as the float 1.0. Deleting a key that was never written is not an error, and data
// survives Close and a reopen.
TEST_F(KeyValueFile, ValuesRoundTripWithNumbersAsFloats) {
  auto s = NewBoltDBStorage(Path("app-data"));
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ((*s)->BucketName(), "app-data");
  EXPECT_EQ(Mode(Path("app-data")), 0600u);
  const Json value = Json::parse(R"({"a": 1, "b": [true, null]})");
  ASSERT_FALSE((*s)->Write("k", value));
  Json back = Json::object();
  ASSERT_FALSE((*s)->Read("k", back));
  EXPECT_TRUE(back["a"].is_number_float());
  EXPECT_EQ(back["a"].get<double>(), 1.0);
  EXPECT_EQ(back["b"], Json::parse("[true, null]"));

  EXPECT_TRUE(IsEndOfData((*s)->Read("K", back)));  // keys compare byte for byte
  // Writing "K" leaves the value under "k" untouched, as the next read shows.
  ASSERT_FALSE((*s)->Write("K", Json{{"x", "upper"}}));
  ASSERT_FALSE((*s)->Read("k", back));
  EXPECT_EQ(back["b"], Json::parse("[true, null]"));

  ASSERT_FALSE((*s)->Delete("k"));
  EXPECT_TRUE(IsEndOfData((*s)->Read("k", back)));
  EXPECT_FALSE((*s)->Delete("never"));
  EXPECT_TRUE(IsEndOfData((*s)->Read("never", back)));
  // Closed before the same path is opened again below.
  ASSERT_FALSE((*s)->Close());

  auto again = NewBoltDBStorage(Path("app-data"));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  ASSERT_FALSE((*again)->Read("K", back));
  EXPECT_EQ(back["x"], "upper");
}

TEST_F(KeyValueFile, SecondProcessCannotOpenAHeldFile) {
  auto s = NewBoltDBStorage(Path("app-data"));
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // The child's result travels through the pipe because assertions made in the child cannot reach
  // the parent's report.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    const auto start = std::chrono::steady_clock::now();
    auto other = NewBoltDBStorage(Path("app-data"));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The message is either "opened" or the error text, a '|', and the elapsed milliseconds, as in
    // "<error>|1003".
    std::string msg = other.ok() ? "opened" : other.error().Text() + "|" + std::to_string(ms);
    (void)!::write(pipefd[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string msg;
  char buf[512];
  // Reads until end of file, which arrives only after the child exits and the parent has closed
  // its own write end.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_NE(msg, "opened");
  EXPECT_EQ(msg.rfind("could not open app data file " + Path("app-data") + ": ", 0), 0u) << msg;
  // Uses the last '|', so a bar inside the error text does not break the parse.
  const long waited = std::stol(msg.substr(msg.rfind('|') + 1));
  // Requires that the child waited at least 900 ms before its open failed.
  EXPECT_GE(waited, 900);  // it waited for the lock instead of failing at once
}

// An open that fails because the parent directory is missing leaves Instance null. The first
// successful call sets the instance, and a later call with another path returns that same pointer
// without creating a file.
TEST_F(KeyValueFile, AppDataKeepsOneInstance) {
  auto bad = appdata::NewAppData(Path("missing/app-data"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(appdata::Instance(), nullptr);
  auto first = appdata::NewAppData(Path("app-data"));
  ASSERT_TRUE(first.ok()) << first.error().Text();
  auto second = appdata::NewAppData(Path("other"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_FALSE(fs::exists(Path("other")));
  ASSERT_FALSE((*first)->Write("page", Json{{"theme", "dark"}}));
  Json back;
  ASSERT_FALSE(appdata::Instance()->Read("page", back));
  EXPECT_EQ(back["theme"], "dark");
}

}  // namespace
}  // namespace omnel::storage
