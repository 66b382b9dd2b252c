// What fwcheck's command-line tests share: the program under test (this
// build's, or the Windows fwcheck.exe through wine) and the usage it prints.
#pragma once

#include <string>

#include "tests/support/tool_under_test.h"

namespace fwcheck_test {

inline const fwtest::ToolUnderTest& Tool() { return fwtest::Fwcheck(); }

// The usage, naming the program as it sees its own name.
inline std::string Usage(const std::string& program) {
  return "Vantorel Binary Check Tool - 1.21 build 2011/08/01\n\n" + program +
         " <method> <main_bin> <name_baseaddr> <model_name> <pseudo_str>\n"
         "<method>        : 1. CRC (CRC32) 2. SUM (Checksum)\n"
         "<main_bin>      : Binary file's filename\n"
         "<name_baseaddr> : Model name address in binary file (VersionInfo)\n"
         "<model_name>    : Model name store in binary file (VersionInfo)\n"
         "<pseudo_str>    : Optional parameter! Use as additional bytes to check\n"
         "                  CRC or checksum\n"
         "Example: " +
         program + " sum FW38215A.bin 0x50 KR38215 PSEUDOSTR\n";
}

}  // namespace fwcheck_test
