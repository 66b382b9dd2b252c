// The stamper over a tree that the input builds, with options and faults it
// chooses. The tree holds folders, subfolders, archives with and without
// placeholders, plain files, hard links, symbolic links and FIFOs under odd
// names, control bytes and backslashes included; the command line takes -n,
// -0, -v, -r with any text and -y in short or long form, before or after the
// folder; one archive step or one folder fails through the tests' faulty file
// system, so that the write-back after a failed flush runs too. A plain model
// of the walk says what each run must do: which archives end stamped (exactly
// at their first placeholder) and which end as they were, what the run prints
// after its dialogue, byte for byte (-n's listing escaped, or ended by NULs),
// and its status. Nothing else in the tree may change.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/revision_placeholder.h"
#include "markarc/console.h"
#include "markarc/folder_walk.h"
#include "markarc/stamper_dialogue.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/markarc/dialogue_texts.h"
#include "tests/markarc/faulty_file_system.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fwtest::Bytes;
using fuzzinput::InputCursor;
using markarc_test::FaultStep;

// ---------------------------------------------------------------- the input

enum OptionBits : std::uint8_t {
  kListOnly = 1 << 0,       // -n
  kVerbose = 1 << 1,        // -v
  kRevision = 1 << 2,       // -r TEXT
  kYes = 1 << 3,            // -y
  kOptionsAfter = 1 << 4,   // the options behind the folder
  kDashes = 1 << 5,         // "--" before the folder
  kLongForms = 1 << 6,      // --dry-run, --verbose, --revision=TEXT, --yes, --null
  kNull = 1 << 7,           // -0
};

enum class NodeKind { Folder, File, Link, Fifo };

// The input: a byte of options, one of the archive step that fails, one of
// the folder fault; then, each ended by a NUL, the name of the archive whose
// step fails (empty: every archive), the name of the faulty folder, the text
// of -r and what standard input holds; then up to kMostEntries entries, each
// a byte of kind, a byte choosing its folder (or what a link points at, or
// the file a hard link shares), its name ended by a NUL and, for a file of
// given bytes, those ended by a NUL.
struct RunInput {
  std::uint8_t Options = 0;
  markarc_test::Faults Faults;
  std::string RevisionText;
  std::string StandardInput;
};

constexpr std::size_t kMostEntries = 32;
constexpr std::size_t kLongestName = 40;

// ------------------------------------------------------------ the tree model

struct Node {
  NodeKind Kind = NodeKind::Folder;
  std::string Name;
  std::size_t Parent = 0;           // index of the folder that holds it
  std::vector<std::size_t> Children;  // of a folder
  std::size_t Inode = 0;            // of a file: index into Tree::Contents
  std::string LinkTarget;           // of a link
};

struct Tree {
  std::vector<Node> Nodes;      // [0] is the start folder
  std::vector<Bytes> Contents;  // each file's bytes, shared by its hard links
  std::string RootPath;

  std::string PathOf(std::size_t node) const {
    return node == 0 ? RootPath : PathOf(Nodes[node].Parent) + "/" + Nodes[node].Name;
  }
};

// Names as the input gives them, less what no name may hold ('/').
std::string MakeName(const std::string& raw, std::size_t index) {
  std::string name;
  for (const char c : raw) {
    if (c != '/' && name.size() < kLongestName) name += c;
  }
  if (name.empty() || name == "." || name == "..") name = "e" + std::to_string(index);
  return name;
}

Bytes ArchiveBytes(std::uint8_t kind, InputCursor& in) {
  switch (kind) {
    case 1:
      return fwtest::BuildLibraryArchive().Data;
    case 2: {
      fwtest::LibVersionRecordText stamped;
      stamped.RevisionField = fwtest::RevisionFieldBytes(1234);
      return fwtest::BuildLibraryArchive(stamped).Data;
    }
    case 3: {
      Bytes twice = fwtest::BuildLibraryArchive().Data;
      const Bytes second = fwtest::BuildLibraryArchive({"liby", "2.0", "Jan  2 2024", "08:00:00", ",REV"}).Data;
      twice.insert(twice.end(), second.begin(), second.end());
      return twice;
    }
    default: {
      const std::string text = in.Word();
      return Bytes(text.begin(), text.end());
    }
  }
}

// Entry kinds: 0 folder, 1..4 a file (an archive with a placeholder, one
// stamped, one with two placeholders, given bytes), 5 a symbolic link, 6 a
// FIFO, 7 a hard link to a file.
void AddEntry(Tree& tree, InputCursor& in, std::vector<std::size_t>& folders, std::vector<std::size_t>& files) {
  const std::uint8_t kind = in.Byte() % 8;
  const std::uint8_t choice = in.Byte();
  Node node;
  node.Name = MakeName(in.Word(), tree.Nodes.size());
  node.Parent = folders[choice % folders.size()];
  if (kind == 0) {
    node.Kind = NodeKind::Folder;
  } else if (kind <= 4) {
    node.Kind = NodeKind::File;
    node.Inode = tree.Contents.size();
    tree.Contents.push_back(ArchiveBytes(kind, in));
  } else if (kind == 5) {
    node.Kind = NodeKind::Link;
    const std::size_t target = choice % (tree.Nodes.size() + 1);
    node.LinkTarget = target < tree.Nodes.size() ? tree.PathOf(target) : "nowhere";
  } else if (kind == 6) {
    node.Kind = NodeKind::Fifo;
  } else {
    if (files.empty()) return;
    node.Kind = NodeKind::File;
    node.Inode = tree.Nodes[files[choice % files.size()]].Inode;
  }
  for (const std::size_t sibling : tree.Nodes[node.Parent].Children) {
    if (tree.Nodes[sibling].Name == node.Name) return;
  }
  const std::size_t index = tree.Nodes.size();
  tree.Nodes[node.Parent].Children.push_back(index);
  if (node.Kind == NodeKind::Folder) folders.push_back(index);
  if (node.Kind == NodeKind::File) files.push_back(index);
  tree.Nodes.push_back(std::move(node));
}

Tree ReadTree(InputCursor& in, const std::string& rootPath) {
  Tree tree;
  tree.RootPath = rootPath;
  tree.Nodes.emplace_back();
  std::vector<std::size_t> folders = {0};
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < kMostEntries && !in.AtEnd(); ++i) AddEntry(tree, in, folders, files);
  return tree;
}

// Makes the tree on disk; the first name of each file writes its bytes, the
// others are hard links to it.
void Materialize(const Tree& tree) {
  std::vector<std::string> firstName(tree.Contents.size());
  for (std::size_t i = 0; i < tree.Nodes.size(); ++i) {
    const Node& node = tree.Nodes[i];
    const std::string path = tree.PathOf(i);
    bool made = true;
    switch (node.Kind) {
      case NodeKind::Folder:
        made = mkdir(path.c_str(), 0755) == 0;
        break;
      case NodeKind::File:
        if (firstName[node.Inode].empty()) {
          fwtest::WriteFile(path, tree.Contents[node.Inode]);
          firstName[node.Inode] = path;
        } else {
          made = link(firstName[node.Inode].c_str(), path.c_str()) == 0;
        }
        break;
      case NodeKind::Link:
        made = symlink(node.LinkTarget.c_str(), path.c_str()) == 0;
        break;
      case NodeKind::Fifo:
        made = mkfifo(path.c_str(), 0644) == 0;
        break;
    }
    if (!made) {
      std::perror(path.c_str());
      std::abort();
    }
  }
}

// ------------------------------------------------------- the walk's model

// The step that fails for the archive `name`.
FaultStep StepOf(const markarc_test::Faults& faults, const std::string& name) {
  return faults.ArchiveName.empty() || name == faults.ArchiveName ? faults.ArchiveStep : FaultStep::None;
}

// A path as -n lists it without -0, one line whatever it holds: a line
// feed, a carriage return and a tab as \n, \r and \t, any other control
// byte as \x and two lower-case hex digits, and a backslash doubled.
std::string ListedOnOneLine(const std::string& path) {
  std::string line;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    char hex[5];
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\\') {
      line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      line += hex;
    } else {
      line += c;
    }
  }
  return line;
}

// What a run must do, as a plain walk over the model works it out.
struct Expected {
  std::vector<Bytes> Contents;
  // What the walk prints: "Stamped X" and "[ERROR] Cannot modify X!" lines,
  // or the paths -n lists.
  std::string Output;
  int FoldersUnlisted = 0;
  int Failed = 0;    // archives that could not be stamped, or not searched
  int Stamped = 0;   // or listed
};

class ModelWalk {
 public:
  ModelWalk(const Tree& tree, const markarc_test::Faults& faults, bool listOnly, bool nulEnded,
            std::int32_t revision, bool verbose)
      : tree_(tree), faults_(faults), listOnly_(listOnly), nulEnded_(nulEnded), verbose_(verbose) {
    for (int i = 0; i < 4; ++i) stamp_[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(revision) >> (8 * i));
    result_.Contents = tree.Contents;
  }

  Expected Run() {
    Walk(0, tree_.RootPath);
    Flush();
    return result_;
  }

 private:
  struct Pending {
    std::size_t Inode;
    std::size_t Offset;
    std::string Name;
    std::string Path;
  };

  void Walk(std::size_t folder, const std::string& path) {
    std::vector<std::size_t> entries = tree_.Nodes[folder].Children;
    std::sort(entries.begin(), entries.end(),
              [&](std::size_t a, std::size_t b) { return tree_.Nodes[a].Name < tree_.Nodes[b].Name; });
    const std::string& name = tree_.Nodes[folder].Name;
    if (!faults_.UnlistableFolder.empty() && name == faults_.UnlistableFolder) {
      ++result_.FoldersUnlisted;
      entries.resize(std::min<std::size_t>(entries.size(), 1));
    }
    for (const std::size_t entry : entries) {
      const Node& node = tree_.Nodes[entry];
      const std::string entryPath = path + "/" + node.Name;
      if (node.Kind == NodeKind::Folder && !markarc::IsSkippedFolderName(node.Name)) {
        if (node.Name == faults_.RefusedFolder || node.Name == faults_.ReplacedFolder) {
          ++result_.FoldersUnlisted;
        } else if (node.Name != faults_.LoopFolder) {
          Walk(entry, entryPath);
        }
      } else if (node.Kind == NodeKind::File && markarc::HasArchiveExtension(node.Name)) {
        if (listOnly_) {
          List(node, entryPath);
        } else {
          Stamp(node, entryPath);
        }
      }
    }
  }

  // Only an archive's data is read, so an empty one meets no failing read.
  bool ReadFails(const Node& node, FaultStep step) const {
    return step == FaultStep::Read && !result_.Contents[node.Inode].empty();
  }

  void List(const Node& node, const std::string& path) {
    if (ReadFails(node, StepOf(faults_, node.Name))) {
      ++result_.Failed;
      return;
    }
    const Bytes& bytes = result_.Contents[node.Inode];
    if (!firmware::FindRevisionPlaceholder(bytes.data(), bytes.size())) return;
    ++result_.Stamped;
    result_.Output += nulEnded_ ? path + '\0' : ListedOnOneLine(path) + '\n';
  }

  void Fail(const std::string& path) {
    ++result_.Failed;
    result_.Output += "[ERROR] Cannot modify " + path + "!\r\n";
  }

  void Stamp(const Node& node, const std::string& path) {
    const FaultStep step = StepOf(faults_, node.Name);
    const bool writable = step != FaultStep::OpenForWriting;
    if (writable && std::any_of(pending_.begin(), pending_.end(),
                                [&](const Pending& p) { return p.Inode == node.Inode; })) {
      Flush();
    }
    if (step == FaultStep::Lock || ReadFails(node, step)) {
      Fail(path);
      return;
    }
    Bytes& bytes = result_.Contents[node.Inode];
    const std::optional<std::size_t> comma = firmware::FindRevisionPlaceholder(bytes.data(), bytes.size());
    if (!comma) return;
    // A refused open, a failed write and a short one all leave the placeholder.
    if (!writable || step == FaultStep::Write || step == FaultStep::ShortWrite) {
      Fail(path);
      return;
    }
    std::copy(stamp_, stamp_ + 4, bytes.begin() + static_cast<std::ptrdiff_t>(*comma));
    pending_.push_back({node.Inode, *comma, node.Name, path});
  }

  // A stamp whose flush or close fails goes back to the placeholder.
  void Flush() {
    for (const Pending& p : pending_) {
      const FaultStep step = StepOf(faults_, p.Name);
      if (step == FaultStep::Flush || step == FaultStep::Close) {
        std::memcpy(result_.Contents[p.Inode].data() + p.Offset, ",REV", 4);
        Fail(p.Path);
      } else {
        ++result_.Stamped;
        if (verbose_) result_.Output += "Stamped " + p.Path + "\n";
      }
    }
    pending_.clear();
  }

  const Tree& tree_;
  const markarc_test::Faults& faults_;
  const bool listOnly_;
  const bool nulEnded_;
  const bool verbose_;
  std::uint8_t stamp_[4] = {};
  std::vector<Pending> pending_;
  Expected result_;
};

// ------------------------------------------------------------- the checks

[[noreturn]] void Fail(const char* why, int status, const std::string& output) {
  std::fprintf(stderr, "%s (status %d); output:\n", why, status);
  std::fwrite(output.data(), 1, output.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// The tree as it is on disk must be the model's, with `contents` for the files.
bool TreeIs(const Tree& tree, const std::vector<Bytes>& contents) {
  for (std::size_t i = 0; i < tree.Nodes.size(); ++i) {
    const Node& node = tree.Nodes[i];
    const std::string path = tree.PathOf(i);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    switch (node.Kind) {
      case NodeKind::Folder: {
        if (!S_ISDIR(info.st_mode)) return false;
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path)) ++entries;
        if (entries != node.Children.size()) return false;
        break;
      }
      case NodeKind::File:
        if (!S_ISREG(info.st_mode) || fwtest::ReadFile(path) != contents[node.Inode]) return false;
        break;
      case NodeKind::Link:
        if (!S_ISLNK(info.st_mode) || fs::read_symlink(path) != node.LinkTarget) return false;
        break;
      case NodeKind::Fifo:
        if (!S_ISFIFO(info.st_mode)) return false;
        break;
    }
  }
  return true;
}

// The number -r takes: a sign and digits, nothing else, in the 32-bit range.
std::optional<std::int32_t> PlainRevision(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
}

// Where the dialogue that begins at `at` ends and the walk's output begins,
// and the revision of the last question asked. The dialogue is read from the
// front, prompt by prompt and question by question, since the names the
// walk prints may hold its words.
std::size_t DialogueEnd(const std::string& output, std::size_t at, std::optional<std::int32_t>& revision) {
  static const std::string kAsking = "Is the revision '";
  for (;;) {
    if (output.compare(at, markarc_test::kPrompt.size(), markarc_test::kPrompt) == 0) {
      at += markarc_test::kPrompt.size();
      continue;
    }
    if (output.compare(at, kAsking.size(), kAsking) != 0) return at;
    const auto asked = static_cast<std::int32_t>(std::strtol(output.c_str() + at + kAsking.size(), nullptr, 10));
    const std::string question = markarc_test::Question(asked);
    if (output.compare(at, question.size(), question) != 0) return at;
    revision = asked;
    at += question.size();
  }
}

// What a stamping run prints after its walk, for its status.
std::string ClosingText(int status) {
  if (status == markarc::kStatusFinished) return markarc_test::kFinished;
  return status == markarc::kStatusNothingChanged ? markarc_test::kNothing : std::string();
}

std::vector<std::string> CommandLine(const RunInput& input, const std::string& folder) {
  const bool longForms = (input.Options & kLongForms) != 0;
  std::vector<std::string> options;
  if (input.Options & kListOnly) options.push_back(longForms ? "--dry-run" : "-n");
  if (input.Options & kNull) options.push_back(longForms ? "--null" : "-0");
  if (input.Options & kVerbose) options.push_back(longForms ? "--verbose" : "-v");
  if (input.Options & kRevision) {
    if (longForms) {
      options.push_back("--revision=" + input.RevisionText);
    } else {
      options.push_back("-r");
      options.push_back(input.RevisionText);
    }
  }
  if (input.Options & kYes) options.push_back(longForms ? "--yes" : "-y");
  std::vector<std::string> words = {"markarc"};
  if (!(input.Options & kOptionsAfter)) words.insert(words.end(), options.begin(), options.end());
  if (input.Options & kDashes) words.push_back("--");
  words.push_back(folder);
  if (input.Options & kOptionsAfter) words.insert(words.end(), options.begin(), options.end());
  return words;
}

RunInput ReadRunInput(InputCursor& in) {
  RunInput input;
  input.Options = in.Byte();
  input.Faults.ArchiveStep = static_cast<FaultStep>(in.Byte() % (static_cast<int>(FaultStep::Close) + 1));
  // None, unlistable, refused, the start again, a link by the time it is opened.
  const std::uint8_t folderFault = in.Byte() % 5;
  input.Faults.ArchiveName = in.Word();
  std::string folder = in.Word();
  if (folderFault == 1) input.Faults.UnlistableFolder = folder;
  if (folderFault == 2) input.Faults.RefusedFolder = folder;
  if (folderFault == 3) input.Faults.LoopFolder = folder;
  if (folderFault == 4) input.Faults.ReplacedFolder = folder;
  input.RevisionText = in.Word();
  input.StandardInput = in.Word();
  return input;
}

struct RunResult {
  int Status = 0;
  std::string Output;
};

RunResult RunStamper(const RunInput& input, const std::string& root) {
  markarc_test::FaultyFileSystem fileSystem(input.Faults);
  const std::vector<std::string> words = CommandLine(input, root);
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  std::string standardInput = input.StandardInput;
  std::FILE* in = standardInput.empty() ? std::fopen("/dev/null", "rb")
                                        : fmemopen(standardInput.data(), standardInput.size(), "rb");
  if (in == nullptr) std::abort();
  markarc::StreamConsole console(in);
  fuzzscratch::CapturedOutput out;
  fuzzscratch::CapturedOutput err;
  RunResult result;
  result.Status = markarc::RunMarkArc(static_cast<int>(words.size()), argv.data(), console,
                                      {out.Stream(), err.Stream(), nullptr}, fileSystem);
  std::fclose(in);
  result.Output = out.Take();
  return result;
}

int ExpectedStatus(const Expected& expected) {
  if (expected.Failed != 0 || expected.FoldersUnlisted != 0) return markarc::kStatusModifyFailed;
  return expected.Stamped != 0 ? markarc::kStatusFinished : markarc::kStatusNothingChanged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputCursor in(data, size);
  const RunInput input = ReadRunInput(in);
  const std::string root = fuzzscratch::FolderPath() + "/tree";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const Tree tree = ReadTree(in, root);
  Materialize(tree);

  const auto [status, output] = RunStamper(input, root);
  const bool listOnly = (input.Options & kListOnly) != 0;
  const std::string folderLine = "Parsing Folder: " + root + "\r\n";
  const bool stamping = output.starts_with(folderLine);
  std::optional<std::int32_t> revision;
  const std::size_t walkAt = stamping ? DialogueEnd(output, folderLine.size(), revision) : 0;
  // Nothing is written before a revision is confirmed, nor by -n.
  if (status == markarc::kStatusUsage || status == markarc::kStatusEndOfInput || !(stamping && revision)) {
    if (!TreeIs(tree, tree.Contents)) Fail("the tree changed in a run that may not change it", status, output);
    if (status == markarc::kStatusUsage || status == markarc::kStatusEndOfInput) return 0;
  }
  if (stamping == listOnly) Fail("-n and the run disagree", status, output);
  if (input.Options & kRevision) {
    const std::optional<std::int32_t> plain = PlainRevision(input.RevisionText);
    if (!plain) Fail("-r took what is no revision number", status, output);
    if ((input.Options & kYes) && revision != plain) Fail("-r -y stamped another revision", status, output);
  }

  const Expected expected = ModelWalk(tree, input.Faults, listOnly, (input.Options & kNull) != 0,
                                      revision.value_or(0), (input.Options & kVerbose) != 0)
                                .Run();
  if (!TreeIs(tree, expected.Contents)) Fail("the tree is not as the walk's model leaves it", status, output);
  const int expectedStatus = ExpectedStatus(expected);
  const std::string walked = listOnly ? expected.Output : expected.Output + ClosingText(expectedStatus);
  if (output.compare(walkAt, std::string::npos, walked) != 0) Fail("the output is not the model's", status, output);
  if (status != expectedStatus) Fail("the status is not the model's", status, output);
  return 0;
}
