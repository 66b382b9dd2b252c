// What the Windows file services decide from the system's answers, kept
// apart from the calls that ask, so that each rule can be checked against
// answers that wine never gives: reparse points, names holding a lone
// surrogate, file systems without 128-bit file ids.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "markarc/file_system.h"

namespace markarc {

// A name as the walk carries it: the UTF-16 name in WTF-8, which is its UTF-8
// where it has one and writes a lone surrogate (which no UTF-8 text holds,
// but a Windows name may) in the three-byte form of its value.
std::string WalkNameOf(std::wstring_view wide);

// The UTF-16 name back, exactly; false for bytes that WalkNameOf never gives.
bool WideNameOf(std::string_view name, std::wstring& wide);

// How the walk takes an entry listed with these attributes and, for a reparse
// point, this tag. Only name surrogates (symbolic links, junctions, mount
// points) and the stand-ins for sockets, pipes and devices are passed over;
// any other reparse point (a deduplicated or WOF-compressed file, a cloud
// file or folder) is a file or folder like any other.
EntryKind KindOfListedEntry(DWORD attributes, DWORD reparseTag);

// A file's identity from what the system answered: the 128-bit file id and
// 64-bit volume serial number of FileIdInfo where that query worked
// (`fileIdError` 0); the 64-bit file index of `info` only where the file
// system does not offer the query. Returns 0, or the query's failure.
DWORD ChooseIdentity(DWORD fileIdError, const FILE_ID_INFO& fileId,
                     const BY_HANDLE_FILE_INFORMATION& info, FileIdentity& identity);

}  // namespace markarc
