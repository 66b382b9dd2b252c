// The listing and the comparison as GitHub-flavoured Markdown tables, for a
// CI job's summary and for release notes.
#pragma once

#include <string_view>

#include "libsurvey/diff_formats.h"
#include "libsurvey/listing_formats.h"

namespace libsurvey {

// A table cell of any text: made valid UTF-8, each of \ ` * _ [ ] < > | ~ &
// and $ after a backslash (so that no '|' ends the cell, and nothing starts
// code, emphasis, a link, HTML or mathematics), a line end (CR LF, LF or CR)
// as "<br>", any other control character as U+FFFD.
void PutMarkdownCell(ListingOutput& out, std::string_view text);

// One table of the libraries, a row per record in the table's order:
//   | Library | Revision | Version | Build date |
//   |---|---|---|---|
//   | audio\_dsp.a | 4242 | 2.3.1 | Dec 17 2026 20:44:40 |
// the revision "unstamped" where the record has none. Of several files, a
// section for each listed, "## FILE", a blank line and its table, the
// sections apart by a blank line; a file that could not be listed has none.
class MarkdownListingWriter final : public ListingWriter {
 public:
  MarkdownListingWriter(ListingOutput& out, bool severalFiles) : ListingWriter(out), severalFiles_(severalFiles) {}
  void Image(const ImageFacts& image, const ListingRows& rows) override;

 private:
  bool severalFiles_;
  bool first_ = true;
};

// "## Libraries: OLD → NEW", a blank line, a table of the differences, a
// blank line and the counts:
//   | Change | Library | Revision | Version | Build date |
//   |---|---|---|---|---|
//   | changed | Bcd.a | 42 → 43 | 2.0 → 2.1 | Jan  2 2024 08:00:00 |
//   | added | codec.a | unstamped | 1.2 | Jan  2 2027 10:00:00 |
//
//   1 added, 1 removed, 1 changed, 1 unchanged
// A changed library shows old → new in what changed. Without a difference
// there is no table.
class DiffMarkdownWriter final : public DiffWriter {
 public:
  explicit DiffMarkdownWriter(ListingOutput& out) : DiffWriter(out) {}
  void Begin(const ImageFacts& oldImage, const ImageFacts& newImage) override;
  void Difference(const LibraryDifference& difference) override;
  void End(const DiffCounts& counts) override;

 private:
  bool tableBegun_ = false;
};

}  // namespace libsurvey
