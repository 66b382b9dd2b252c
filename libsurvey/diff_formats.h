// The differences between the libraries of two images, as a table for people
// and as JSON and CSV for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "libsurvey/library_diff.h"
#include "libsurvey/listing_formats.h"
#include "common/listing_output.h"

namespace libsurvey {

// The version of the JSON diff's shape, as kListingSchema is of the listing's.
inline constexpr std::string_view kDiffSchema = "fwtools.libsurvey.diff/1";

// The pieces that every text form of a comparison writes alike: a number,
// a revision ("unstamped" for none) and the closing line of counts,
// "1 added, 1 removed, 1 changed, 2 unchanged".
void PutNumber(ListingOutput& out, std::int64_t value);
void PutRevision(ListingOutput& out, const std::optional<std::int32_t>& revision);
void PutDiffCounts(ListingOutput& out, const DiffCounts& counts);

// Begin, then Difference for each difference in order, then End; or Failure
// alone when an image could not be listed. Lines end in "\n".
class DiffWriter {
 public:
  virtual ~DiffWriter() = default;
  virtual void Begin(const ImageFacts& oldImage, const ImageFacts& newImage) = 0;
  virtual void Difference(const LibraryDifference& difference) = 0;
  virtual void End(const DiffCounts& counts) = 0;
  virtual void Failure(std::string_view /*path*/, std::string_view /*message*/) {}

 protected:
  explicit DiffWriter(ListingOutput& out) : out_(out) {}

  ListingOutput& out_;
};

// "--- OLD" and "+++ NEW", a line per difference, and a line of counts:
//   ~ libx.a (leader to 36)  version 1.0 -> 1.1, revision 5 -> 6, built A -> B
//   + codec.a                version 1.2, unstamped, built Jan  2 2027 10:00:00
//   - crypto.a               version 3.1.0, revision 4242, built ...
//   1 added, 1 removed, 1 changed, 2 unchanged
// A changed line names only what changed. Texts are written as the records
// hold them, as in the listing's table; an empty text shows as "".
class DiffTableWriter final : public DiffWriter {
 public:
  explicit DiffTableWriter(ListingOutput& out) : DiffWriter(out) {}
  void Begin(const ImageFacts& oldImage, const ImageFacts& newImage) override;
  void Difference(const LibraryDifference& difference) override;
  void End(const DiffCounts& counts) override;
};

// One object: schema, old and new (file, sha256, size, compressed), changes
// (change, name, fields for a changed library, old and new as the listing's
// library objects without the name, or null) and summary (the four counts).
// When an image could not be listed: schema, file and error.
class DiffJsonWriter final : public DiffWriter {
 public:
  explicit DiffJsonWriter(ListingOutput& out) : DiffWriter(out), json_(out) {}
  void Begin(const ImageFacts& oldImage, const ImageFacts& newImage) override;
  void Difference(const LibraryDifference& difference) override;
  void End(const DiffCounts& counts) override;
  void Failure(std::string_view path, std::string_view message) override;

 private:
  JsonWriter json_;
};

// The header line change,name,fields, the listing's five library fields
// with old_ and then with new_ before them, and one line per difference;
// fields holds the names of what changed, separated by spaces.
class DiffCsvWriter final : public DiffWriter {
 public:
  explicit DiffCsvWriter(ListingOutput& out) : DiffWriter(out) {}
  void Begin(const ImageFacts& oldImage, const ImageFacts& newImage) override;
  void Difference(const LibraryDifference& difference) override;
  void End(const DiffCounts&) override {}
};

}  // namespace libsurvey
