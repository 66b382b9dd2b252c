/*
 * Writes the differences between two images' libraries as a table, as one JSON object or as CSV
 * lines. The caller drives a writer with Begin, then Difference for each change, then End, and the
 * text comes out in the order of those calls: nothing is gathered or sorted here. The writers
 * share the helpers that name the kind of change and the changed fields, so JSON and CSV use the
 * same words.
 */
#include "libsurvey/diff_formats.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace libsurvey {

void PutNumber(ListingOutput& out, std::int64_t value) {
  // The longest 64-bit number, -9223372036854775808, takes 20 characters, so to_chars can't run
  // out of room and its error code needs no test. It writes no closing null; the length comes from
  // end.ptr.
  std::array<char, 24> digits;
  const std::to_chars_result end = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.Put(std::string_view(digits.data(), static_cast<std::size_t>(end.ptr - digits.data())));
}

void PutRevision(ListingOutput& out, const std::optional<std::int32_t>& revision) {
  // Tests whether there is a revision, not its value: revision 0 prints as "0".
  if (revision) {
    PutNumber(out, *revision);
  } else {
    out.Put("unstamped");
  }
}

void PutDiffCounts(ListingOutput& out, const DiffCounts& counts) {
  PutNumber(out, static_cast<std::int64_t>(counts.Added));
  out.Put(" added, ");
  PutNumber(out, static_cast<std::int64_t>(counts.Removed));
  out.Put(" removed, ");
  PutNumber(out, static_cast<std::int64_t>(counts.Changed));
  out.Put(" changed, ");
  PutNumber(out, static_cast<std::int64_t>(counts.Unchanged));
  out.Put(" unchanged\n");
}

namespace {

constexpr std::size_t kNameColumnWidth = 36;  // as in the listing's table

std::string_view ChangeName(LibraryChange change) {
  // Without a default, a compiler can warn of an enumerator added later. Changed leaves by the
  // last return, so that every path gives a text.
  switch (change) {
    case LibraryChange::Added:
      return "added";
    case LibraryChange::Removed:
      return "removed";
    case LibraryChange::Changed:
      break;
  }
  return "changed";
}

// The names of the changed fields, as JSON and CSV call them.
constexpr std::array<std::pair<ChangedField, std::string_view>, 3> kFieldNames = {
    {{kVersionChanged, "version"}, {kRevisionChanged, "revision"}, {kBuildDateChanged, "build_date"}}};

// The two quotes keep an empty text visible; without them a line would read "version , built".
void PutText(ListingOutput& out, std::string_view text) { out.Put(text.empty() ? std::string_view("\"\"") : text); }

// "version 1.2, revision 5, built Jan  2 2027 10:00:00"
void PutRecordDescription(ListingOutput& out, const ListingRow& row) {
  out.Put("version ");
  PutText(out, row.LibVersion);
  // The word "revision" is dropped when there is none, giving ", unstamped" and not ", revision
  // unstamped".
  out.Put(row.Revision ? ", revision " : ", ");
  PutRevision(out, row.Revision);
  out.Put(", built ");
  PutText(out, row.BuildDateTime);
}

// "version 1.0 -> 1.1, built A -> B": what changed, old and new.
void PutChangeDescription(ListingOutput& out, const ListingRow& before, const ListingRow& after, unsigned fields) {
  // Stays empty until a field has been written, so the first one shown gets no comma, whichever it
  // is: revision and build date give "revision 5 -> 6, built A -> B".
  std::string_view separator;
  const auto field = [&](ChangedField bit, std::string_view label, auto put) {
    if ((fields & bit) == 0) return;
    out.Put(separator);
    out.Put(label);
    put(before);
    out.Put(" -> ");
    put(after);
    separator = ", ";
  };
  field(kVersionChanged, "version ", [&](const ListingRow& row) { PutText(out, row.LibVersion); });
  // Here the label stays even when one side has no revision: "revision unstamped -> 5".
  field(kRevisionChanged, "revision ", [&](const ListingRow& row) { PutRevision(out, row.Revision); });
  field(kBuildDateChanged, "built ", [&](const ListingRow& row) { PutText(out, row.BuildDateTime); });
}

}  // namespace

void DiffTableWriter::Begin(const ImageFacts& oldImage, const ImageFacts& newImage) {
  out_.Put("--- ");
  out_.Put(oldImage.FilePath);
  out_.Put("\n+++ ");
  out_.Put(newImage.FilePath);
  out_.Put('\n');
}

void DiffTableWriter::Difference(const LibraryDifference& difference) {
  static constexpr std::string_view kSigns = "+-~";  // in the order of LibraryChange
  // The enumerator's value is the index, so a change to the order or number of LibraryChange's
  // enumerators needs the same change in kSigns.
  out_.Put(kSigns[static_cast<std::size_t>(difference.Change)]);
  out_.Put(' ');
  out_.Put(difference.Name);
  out_.Put(".a");
  // The 2 counts the ".a". "codec" takes 7 bytes and gets 29 spaces; a name of 34 bytes or more
  // gets none, and the single space after the loop still parts it from the text.
  for (std::size_t width = difference.Name.size() + 2; width < kNameColumnWidth; ++width) out_.Put(' ');
  out_.Put(' ');
  // A changed library must have both Old and New set, as both are dereferenced untested; the other
  // kinds need just one.
  if (difference.Change == LibraryChange::Changed) {
    PutChangeDescription(out_, *difference.Old, *difference.New, difference.Fields);
  } else {
    PutRecordDescription(out_, difference.Old ? *difference.Old : *difference.New);
  }
  out_.Put('\n');
}

void DiffTableWriter::End(const DiffCounts& counts) { PutDiffCounts(out_, counts); }

void DiffJsonWriter::Begin(const ImageFacts& oldImage, const ImageFacts& newImage) {
  json_.BeginObject().Key("schema").String(kDiffSchema);
  json_.Key("old").BeginObject();
  PutJsonImageFacts(json_, oldImage);
  json_.EndObject().Key("new").BeginObject();
  PutJsonImageFacts(json_, newImage);
  json_.EndObject().Key("changes").BeginArray();
}

void DiffJsonWriter::Difference(const LibraryDifference& difference) {
  json_.BeginObject().Key("change").String(ChangeName(difference.Change)).Key("name").String(difference.Name);
  if (difference.Change == LibraryChange::Changed) {
    json_.Key("fields").BeginArray();
    // The names come in the order of kFieldNames, whatever the values of the bits.
    for (const auto& [bit, name] : kFieldNames) {
      if ((difference.Fields & bit) != 0) json_.String(name);
    }
    json_.EndArray();
  }
  // The pairs hold addresses, so no row is copied. Both keys are written whatever the change: an
  // added library has "old" as null.
  for (const auto& [key, row] : {std::pair{"old", &difference.Old}, std::pair{"new", &difference.New}}) {
    json_.Key(key);
    if (*row) {
      json_.BeginObject();
      // false leaves out the name, which the enclosing object already has.
      PutJsonLibrary(json_, **row, false);
      json_.EndObject();
    } else {
      json_.Null();
    }
  }
  json_.EndObject();
}

void DiffJsonWriter::End(const DiffCounts& counts) {
  // Closes what Begin left open, in reverse order: the array of changes first and, after the
  // summary, the outer object.
  json_.EndArray().Key("summary").BeginObject();
  json_.Key("added").Integer(static_cast<std::int64_t>(counts.Added));
  json_.Key("removed").Integer(static_cast<std::int64_t>(counts.Removed));
  json_.Key("changed").Integer(static_cast<std::int64_t>(counts.Changed));
  json_.Key("unchanged").Integer(static_cast<std::int64_t>(counts.Unchanged));
  json_.EndObject().EndObject();
  out_.Put('\n');
}

// Writes a complete object, so it can't follow Begin, whose object would still be open.
void DiffJsonWriter::Failure(std::string_view path, std::string_view message) {
  json_.BeginObject().Key("schema").String(kDiffSchema).Key("file").String(path);
  json_.Key("error").String(message).EndObject();
  out_.Put('\n');
}

void DiffCsvWriter::Begin(const ImageFacts&, const ImageFacts&) {
  // These 13 columns must keep the order in which Difference writes its fields.
  out_.Put(
      "change,name,fields,old_version,old_revision,old_stamped,old_build_date,old_build_date_text,"
      "new_version,new_revision,new_stamped,new_build_date,new_build_date_text\n");
}

void DiffCsvWriter::Difference(const LibraryDifference& difference) {
  out_.Put(ChangeName(difference.Change));
  out_.Put(',');
  PutCsvField(out_, difference.Name);
  out_.Put(',');
  // Joined by spaces, the names stay one CSV field without quoting: "version build_date".
  std::string_view separator;
  for (const auto& [bit, name] : kFieldNames) {
    if ((difference.Fields & bit) == 0) continue;
    out_.Put(separator);
    out_.Put(name);
    separator = " ";
  }
  // No comma is written before either call, so PutCsvLibrary has to begin with one, and must fill
  // its five columns even for a side that is not set.
  PutCsvLibrary(out_, difference.Old);
  PutCsvLibrary(out_, difference.New);
  out_.Put('\n');
}

}  // namespace libsurvey
