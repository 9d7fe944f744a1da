// The module's version, as a note the linker gathers with the build id into
// the file's note segment: it survives stripping and is no symbol.
#include "mmi_version.h"
#include "module/version_note.h"

namespace {

// An ELF note: the sizes and type, then owner and text, each padded to 4.
// Readers of the file use its fields; no code here does.
struct version_note {
  std::uint32_t owner_size;
  std::uint32_t text_size;
  std::uint32_t type;
  // cppcheck-suppress unusedStructMember
  char owner[sizeof kVersionNoteOwner];
  // cppcheck-suppress unusedStructMember
  char text[(sizeof MMI_VERSION_TEXT + 3) / 4 * 4];
};
static_assert(sizeof kVersionNoteOwner % 4 == 0, "the owner's padding is part of the note");

// The ".note" name gives the section the note type with GCC and clang alike.
__attribute__((section(".note.mmi.version"), used, aligned(4)))
const version_note kVersionNote = {sizeof kVersionNoteOwner, sizeof MMI_VERSION_TEXT,
                                   kVersionNoteType, MMI_VERSION_NOTE_OWNER, MMI_VERSION_TEXT};

}  // namespace
