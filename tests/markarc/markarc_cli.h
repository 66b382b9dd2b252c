// What markarc's command-line tests share: the program under test (this
// build's, or the Windows markarc.exe through wine), how it is given a folder
// and names what lies below, the texts of its dialogue, and the form of a run
// as a row of a table.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/markarc/dialogue_texts.h"
#include "tests/markarc/library_tree.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"

namespace markarc_test {

inline const fwtest::ToolUnderTest& Tool() { return fwtest::Markarc(); }

// `path` (a folder of this machine) as markarc is given it on its command line.
inline std::string Arg(const fs::path& path) { return Tool().PathArgument(path); }

// `relative` below the folder `dir` as markarc names it in its messages.
inline std::string Named(const std::string& dir, std::string_view relative) { return Tool().Join(dir, relative); }

inline const std::string kParsing = "Parsing Folder: {DIR}\r\n";

// `text` with each `mark` replaced by `folder`, and a `mark` followed by '/'
// by the folder and the separator of the program's system.
inline std::string WithFolder(std::string text, std::string_view mark, const std::string& folder) {
  const std::string withSlash = std::string(mark) + '/';
  const std::string withSeparator = folder + Tool().Separator();
  for (std::size_t at; (at = text.find(withSlash)) != std::string::npos;) {
    text.replace(at, withSlash.size(), withSeparator);
  }
  for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), folder);
  return text;
}

// "{DIR}" in the arguments and the output stands for the tree's folder, and
// "{DIR}/" for the folder followed by the separator of the program's system.
inline std::string WithDir(const std::string& text, const std::string& dir) { return WithFolder(text, "{DIR}", dir); }

inline std::vector<std::string> WithDir(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> replaced;
  for (const std::string& arg : args) replaced.push_back(WithDir(arg, dir));
  return replaced;
}

// One run on a tree that holds the archive {DIR}/lib.a with a placeholder.
struct RunCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Input;
  std::string Out;
  int Status;
  std::optional<std::int32_t> Stamped;  // what lib.a holds afterwards; unset: as it was
  std::string Errors = {};              // standard error
  const char* PosixOnly = nullptr;      // why the case cannot hold on Windows
};

inline void PrintTo(const RunCase& c, std::ostream* os) { *os << c.Name; }

// A tree of two archives: "open/lib.a", which anyone may stamp, and
// "closed/lib.a" in a folder that a run with `Options` may not list, and the
// `Program` to run. An ordinary user loses the right to list the folder;
// root, who may list any folder, runs as nobody, from a copy of the program
// in a spare folder where nobody cannot reach the build's own (a build below
// a folder closed to others, such as /root).
struct TreeWithAClosedFolder {
  explicit TreeWithAClosedFolder(fwtest::ProcessOptions options = {})
      : Hidden(PutLibraryArchive(Tree / "closed/lib.a")),
        Open(PutLibraryArchive(Tree / "open/lib.a")),
        Options(std::move(options)),
        Program(Tool().Program()) {
    fs::permissions(Tree.Path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(Tree / "open", fs::perms::all, fs::perm_options::replace);
    fs::permissions(Tree / "open/lib.a", fs::perms::all, fs::perm_options::replace);
    if (geteuid() != 0) {
      fs::permissions(Tree / "closed", fs::perms::none, fs::perm_options::replace);
      return;
    }
    fs::permissions(Tree / "closed", fs::perms::owner_all, fs::perm_options::replace);
    Options.UserId = kNobody;
    if (fwtest::UserMayRun(kNobody, Program)) return;
    const fs::path copy = spare_ / "markarc";
    fs::copy_file(Program, copy);
    fs::permissions(spare_.Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Program = copy.string();
  }

  // Gives the owner the closed folder back, to read what it holds.
  void OpenTheClosedFolder() const {
    fs::permissions(Tree / "closed", fs::perms::owner_all, fs::perm_options::replace);
  }

  fwtest::TempDir Tree;
  fwtest::LibraryArchive Hidden;
  fwtest::LibraryArchive Open;
  fwtest::ProcessOptions Options;
  std::string Program;

 private:
  fwtest::TempDir spare_;
};

// A run fed `input` through a pipe, in `workingDir` (empty: the test's own).
inline fwtest::ProcessOptions Piped(const std::string& input, const std::string& workingDir = {}) {
  fwtest::ProcessOptions options;
  options.Stdin = input;
  options.WorkingDir = workingDir;
  return options;
}

}  // namespace markarc_test
