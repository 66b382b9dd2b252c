/*
 * Writes Markdown tables, one per image for a listing and a single one for the differences between
 * two images. Paths, names, versions and dates go through PutMarkdownCell, which keeps their
 * content from ending a cell or acting as markup. The diff writer needs Begin, then each
 * Difference, then End: the table's header waits for the first difference, and End uses the same
 * flag to know whether a table has to be closed.
 */
#include "libsurvey/markdown_formats.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace libsurvey {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kArrow = " \xE2\x86\x92 ";     // " → "

// What GitHub's Markdown reads as markup inside a table cell: the cell's
// end, code, emphasis, strike-through, links and images, HTML, character
// references and mathematics.
constexpr char kMarkup[] = "\\`*_[]<>|~&$";

// What each ASCII byte becomes in a cell: markup after a backslash, a
// control character U+FFFD, the rest itself (an empty text).
struct CellEscapes {
  // Holds the bytes that the views in Text point to, so a copied object would still refer to the
  // original's storage.
  std::array<std::array<char, 2>, 128> Escaped{};
  std::array<std::string_view, 128> Text{};
  CellEscapes() {
    for (int c = 0; c < 128; ++c) {
      const auto index = static_cast<std::size_t>(c);
      if (c < 0x20 || c == 0x7F) {
        Text[index] = kReplacement;
      } else if (std::string_view(kMarkup).find(static_cast<char>(c)) != std::string_view::npos) {
        Escaped[index] = {'\\', static_cast<char>(c)};
        Text[index] = std::string_view(Escaped[index].data(), 2);
      }
    }
  }
};

// Built once, on first use, and handed out by reference because its views point into the object
// itself.
const CellEscapes& Escapes() {
  static const CellEscapes escapes;
  return escapes;
}

// A library's cell: its name and ".a", as the table shows it.
void PutLibraryCell(ListingOutput& out, std::string_view name) {
  PutMarkdownCell(out, name);
  out.Put(".a");
}

}  // namespace

void PutMarkdownCell(ListingOutput& out, std::string_view text) {
  const CellEscapes& escapes = Escapes();
  std::size_t at = 0;
  while (at < text.size()) {
    // Lines end alike however they are written.
    const std::size_t lineEnd = text.find_first_of("\r\n", at);
    const std::string_view line = text.substr(at, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - at);
    // The table covers ASCII only, so the callback must not be given a byte of 128 or more. The
    // cast keeps a signed char from becoming a negative index.
    PutValidUtf8(out, line, [&escapes](char c) { return escapes.Text[static_cast<unsigned char>(c)]; });
    if (lineEnd == std::string_view::npos) break;
    out.Put("<br>");
    // CR LF counts as one line end: "a\r\nb" continues at index 3 and gives a<br>b. A lone CR or
    // LF moves on by one.
    at = lineEnd + (text.compare(lineEnd, 2, "\r\n") == 0 ? 2 : 1);
  }
}

void MarkdownListingWriter::Image(const ImageFacts& image, const ListingRows& rows) {
  if (severalFiles_) {
    // Later headings start with a line end, which leaves a blank line after the table before.
    out_.Put(first_ ? "## " : "\n## ");
    PutMarkdownCell(out_, image.FilePath);
    out_.Put("\n\n");
  }
  first_ = false;
  out_.Put("| Library | Revision | Version | Build date |\n|---|---|---|---|\n");
  for (std::size_t i = 0; i < rows.Count() && !out_.Failed(); ++i) {
    const ListingRow row = rows.Row(i);
    out_.Put("| ");
    PutLibraryCell(out_, row.LibName);
    out_.Put(" | ");
    PutRevision(out_, row.Revision);
    out_.Put(" | ");
    PutMarkdownCell(out_, row.LibVersion);
    out_.Put(" | ");
    PutMarkdownCell(out_, row.BuildDateTime);
    out_.Put(" |\n");
  }
}

void DiffMarkdownWriter::Begin(const ImageFacts& oldImage, const ImageFacts& newImage) {
  out_.Put("## Libraries: ");
  PutMarkdownCell(out_, oldImage.FilePath);
  out_.Put(kArrow);
  PutMarkdownCell(out_, newImage.FilePath);
  out_.Put("\n\n");
}

void DiffMarkdownWriter::Difference(const LibraryDifference& difference) {
  // Indexed by the enum's value, so the order here must follow LibraryChange.
  static constexpr std::array<std::string_view, 3> kChanges = {"added", "removed", "changed"};  // LibraryChange
  if (!tableBegun_) out_.Put("| Change | Library | Revision | Version | Build date |\n|---|---|---|---|---|\n");
  tableBegun_ = true;
  out_.Put("| ");
  out_.Put(kChanges[static_cast<std::size_t>(difference.Change)]);
  out_.Put(" | ");
  PutLibraryCell(out_, difference.Name);
  // The new side is shown where there is one, else the old, so a difference must carry at least
  // one of them.
  const ListingRow& shown = difference.New ? *difference.New : *difference.Old;
  // A field marked as changed shows old, arrow, new, such as 1.2 → 1.3, and therefore needs Old to
  // be set; others show one value.
  const auto cell = [&](ChangedField field, auto put) {
    out_.Put(" | ");
    if ((difference.Fields & field) != 0) {
      put(*difference.Old);
      out_.Put(kArrow);
    }
    put(shown);
  };
  cell(kRevisionChanged, [&](const ListingRow& row) { PutRevision(out_, row.Revision); });
  cell(kVersionChanged, [&](const ListingRow& row) { PutMarkdownCell(out_, row.LibVersion); });
  cell(kBuildDateChanged, [&](const ListingRow& row) { PutMarkdownCell(out_, row.BuildDateTime); });
  out_.Put(" |\n");
}

void DiffMarkdownWriter::End(const DiffCounts& counts) {
  // The blank line ends the table; without it the counts would be read as another row.
  if (tableBegun_) out_.Put('\n');
  PutDiffCounts(out_, counts);
}

}  // namespace libsurvey
