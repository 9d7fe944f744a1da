// The module's version note: an ELF note in the library file that says which
// release and build it is, read from the file without loading it
// (mmi-host --version, readelf -n). It exports nothing.
#pragma once

#include <cstdint>

// A macro as well: a note's owner field is a char array, which only a
// literal can fill.
#define MMI_VERSION_NOTE_OWNER "MMI"
constexpr char kVersionNoteOwner[] = MMI_VERSION_NOTE_OWNER;
constexpr std::uint32_t kVersionNoteType = 1;  // the text: "1.0.0 (git describe)"
