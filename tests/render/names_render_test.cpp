// The object's name against POV-Ray itself: klyx refuses for --standalone
// (and --pov37) exactly the names POV-Ray cannot declare, and warns of them in
// the legacy scene, whose bytes stay.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../find_program.h"
#include "run/names.h"

namespace {

namespace fs = std::filesystem;

const std::string kKlyx = KLYX_BIN;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Exit code of a shell command run in `dir`; its output goes to `log` there.
int RunIn(const fs::path& dir, const std::string& command, const std::string& log = "log") {
  const std::string line =
      "cd " + Quote(dir) + " && ( " + command + " ) >" + log + " 2>" + log + ".err </dev/null";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& Povray() {
  static const std::string povray = klyx_test::find_program("POVRAY", {"povray"});
  return povray;
}

// True when POV-Ray renders `scene` (a tiny picture) without a parse error.
// A run that fails for another reason (a busy machine: a thread or memory
// refused) says nothing of the name, so it is tried again.
bool PovrayReads(const fs::path& dir, const std::string& scene, const char* syntax = "") {
  fs::create_directories(dir);
  WriteFile(dir / "scene.pov", scene);
  for (int attempt = 0; attempt < 4; ++attempt) {
    fs::remove(dir / "scene.png");
    const int code =
        RunIn(dir, Quote(Povray()) + " -D +WT1 +W8 +H8 -A " + syntax + " +Iscene.pov +Oscene.png");
    if (code == 0 && fs::exists(dir / "scene.png")) return true;
    if (ReadFile(dir / "log.err").find("Parse Error") != std::string::npos) return false;
  }
  ADD_FAILURE() << "POV-Ray failed four times without a parse error in " << dir << ":\n"
                << ReadFile(dir / "log.err");
  return false;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Runs `job(i)` for i in [0, n) on a few threads: each POV-Ray run mostly waits.
void ForEachInParallel(std::size_t n, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) job(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Povray().empty()) GTEST_SKIP() << "povray (POV-Ray 3.7) not found; skipping";
    dir_ = fs::temp_directory_path() / ("klyx_names_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(dir_ / "dots.klx", "0 0 0 1\n2 0 0 1\n2 2 0 0.5\n");
    ASSERT_EQ(RunIn(dir_, Quote(kKlyx) + " -q --standalone /I dots.klx /O plain.pov"), 0);
    standalone_ = ReadFile(dir_ / "plain.pov");
    ASSERT_NE(standalone_.find("YourThing"), std::string::npos);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string standalone_;
};

// Every word of the list stops POV-Ray as a declared name: none is refused
// for nothing. (The scene itself, with its own name, is read cleanly.)
TEST_F(Names, PovRayRefusesEveryReservedWord) {
  ASSERT_TRUE(PovrayReads(dir_ / "control", standalone_));
  const klyx::WordList words = klyx::pov_reserved_words();
  const std::size_t n = static_cast<std::size_t>(words.end - words.begin);
  std::vector<char> read(n, 0);
  ForEachInParallel(n, [&](std::size_t i) {
    const std::string word(words.begin[i]);
    read[i] =
        PovrayReads(dir_ / ("w" + std::to_string(i)), Replace(standalone_, "YourThing", word));
  });
  for (std::size_t i = 0; i < n; ++i) EXPECT_FALSE(read[i]) << words.begin[i];
}

// klyx --standalone takes a name exactly when POV-Ray reads the scene under it.
TEST_F(Names, StandaloneTakesTheNamesPovRayDeclares) {
  const std::vector<std::string> names = {
      "YourThing",       "_a1",  "Chain_A",   "Sphere", "sphere2", "TII1", "_",          "UNION",
      "sphere",          "x",    "clock",     "pi",     "union",   "1TII", "my protein", "a-b",
      "Prot\xc3\xa9ine", "true", "composite", "v"};
  std::vector<int> codes(names.size(), -1);
  std::vector<char> read(names.size(), 0);
  ForEachInParallel(names.size(), [&](std::size_t i) {
    const fs::path dir = dir_ / ("n" + std::to_string(i));
    fs::create_directories(dir);
    codes[i] = RunIn(
        dir, Quote(kKlyx) + " -q --standalone /I ../dots.klx /O scene.pov /N " + Quote(names[i]));
    // A refused name leaves no scene: POV-Ray reads the plain one under it.
    read[i] = codes[i] == 0 ? PovrayReads(dir, ReadFile(dir / "scene.pov"))
                            : PovrayReads(dir, Replace(standalone_, "YourThing", names[i]));
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(codes[i] == 0 || codes[i] == 2) << names[i] << ": " << codes[i];
    EXPECT_EQ(codes[i] == 0, static_cast<bool>(read[i]))
        << "'" << names[i] << "': klyx exit " << codes[i] << ", POV-Ray "
        << (read[i] ? "reads" : "refuses") << " the scene";
  }
}

// The legacy scene keeps its bytes under any name, and POV-Ray does stop on
// the one klyx warned of.
TEST_F(Names, LegacySceneKeepsItsBytesAndTheWarningIsTrue) {
  ASSERT_EQ(RunIn(dir_, Quote(kKlyx) + " /I dots.klx /O plain.pov", "plain"), 0);
  ASSERT_EQ(RunIn(dir_, Quote(kKlyx) + " /I dots.klx /O named.pov /N sphere", "named"), 0);
  EXPECT_EQ(ReadFile(dir_ / "named.pov"),
            Replace(ReadFile(dir_ / "plain.pov"), "YourThing", "sphere"));
  EXPECT_EQ(Replace(ReadFile(dir_ / "named"), "named.pov", "plain.pov"), ReadFile(dir_ / "plain"));
  EXPECT_EQ(ReadFile(dir_ / "plain.err"), "");
  EXPECT_EQ(ReadFile(dir_ / "named.err"),
            std::string("klyx: warning: the scene will not parse: POV-Ray cannot declare "
                        "'sphere' (") +
                klyx::kNameRule + ")\n");
  const auto wrapper = [](const std::string& name) {
    return "#version 1.0;\n#include \"../" + name +
           ".pov\"\n#version 3.7;\n"
           "camera { location <0, 0, -10> look_at <0, 0, 0> }\n"
           "light_source { <10, 20, -20> color rgb 1 }\n" +
           "object { " + (name == "plain" ? "YourThing" : "sphere") + " }\n";
  };
  EXPECT_TRUE(PovrayReads(dir_ / "plain_wrapped", wrapper("plain"), "+MV1.0"));
  EXPECT_FALSE(PovrayReads(dir_ / "named_wrapped", wrapper("named"), "+MV1.0"));
}

}  // namespace
