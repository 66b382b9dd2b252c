// Sealing an image that comes as a load file (ELF, Intel HEX, S-record), or
// converting any image into one: the file becomes its flat image
// (firmware/flat_image.h), held whole; the seal is taken over it, gap fill
// included; and the result is written back in the file's own form, or in
// the form of the output.
//
// - A HEX or S-record file sealed in place is written again through a new
//   file renamed over it, keeping every record the seal does not touch and
//   adding the gaps and the padding as records, so that the file holds every
//   byte that was summed.
// - An ELF file sealed in place has only the bytes of the block (and the
//   padding, where it falls within a segment's file bytes) changed; a seal
//   that needs bytes the segments do not hold is refused.
// - Into -o OUT, the output's format (a raw binary, HEX or S-record; not ELF)
//   is written from the whole flat image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/flat_image.h"
#include "firmware/image_seal.h"
#include "firmware/load_file.h"
#include "fwseal/failure.h"
#include "fwseal/pack_file.h"
#include "fwseal/seal_file.h"

namespace fwseal {

// How the input becomes the image, and what the output is.
struct ImageForm {
  firmware::LoadFileFormat Input = firmware::LoadFileFormat::Binary;
  bool InputChosen = false;  // by --input-format, not by the name
  firmware::FlatImageOptions Flat;
  std::optional<std::string> BlockSymbol;
  firmware::LoadFileFormat Output = firmware::LoadFileFormat::Binary;
  bool Unpack = false;  // --check --unpack: the plain image inside a container
  std::uint64_t MaxMemory = 128u << 20;  // the budget of the unpacking
};

// Whether the run goes through the flat image rather than the raw file:
// for a load file, and for a raw image converted into a load file.
bool NeedsFlatImage(const ImageForm& form, bool writesOutput);

// Refuses an input that is not what its name or the command takes it for:
// a raw binary by its name that is ELF, HEX or S-record by its content
// (unless --input-format chose binary), and a compressed container, which
// only --check --unpack reads; `checking` makes the message a check's.
Outcome RefuseWrongInput(const std::string& path, const ImageForm& form, bool checking);

// The block's offset from --block-symbol: the symbol's load address in the
// ELF file, less the flat image's first address.
Outcome BlockOffsetOfSymbol(const std::string& path, const ImageForm& form, std::size_t& offset);

// Seals the load file `path` in place, or into `output`.
Outcome SealLoadFile(const firmware::SealRequest& request, const std::string& path, const ImageForm& form,
                     const std::optional<std::string>& output);

// Lists what a seal of the load file would change; by the exact rule, as
// CheckSeal does.
Outcome CheckLoadFileSeal(const firmware::SealRequest& request, const std::string& path, const ImageForm& form,
                          bool exactModel, std::vector<FieldDifference>& differences);

// Packs the flat image of the load file `path` into the container `output`.
Outcome PackLoadFile(PackForm packForm, const std::string& path, const ImageForm& form, const std::string& output,
                     std::size_t firstPartLength, std::uint64_t maxMemory,
                     const fwcommon::ParallelReadPolicy& parallel);

}  // namespace fwseal
