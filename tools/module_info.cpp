/*
 * Finds the GNU build id of a library already mapped into this process by reading the note
 * segments of its loaded image, not its file. loaded_build_id resolves the path and passes a
 * search record through dl_iterate_phdr to look_at, which fills in the id from the first object
 * whose resolved path is the same.
 */
#include "tools/module_info.h"

#include <elf.h>
#include <link.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace mmi_cli {

namespace {

struct search {
  std::string path;  // resolved
  std::string id;
};

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

int look_at(dl_phdr_info* info, std::size_t, void* data) {
  auto* wanted = static_cast<search*>(data);
  if (info->dlpi_name == nullptr || *info->dlpi_name == '\0' || resolved(info->dlpi_name) != wanted->path) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
    const char* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const char* name = at + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to four bytes: a size of 4 stays 4, 5 becomes 8.
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          desc + note->n_descsz <= end) {
        for (unsigned k = 0; k < note->n_descsz; ++k) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(desc[k]));
          wanted->id += hex;
        }
        return 1;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  // The object matched but has no build id; nonzero still ends the walk, and id stays empty.
  return 1;
}

}  // namespace

std::string loaded_build_id(const std::string& path) {
  search wanted{resolved(path), ""};
  dl_iterate_phdr(look_at, &wanted);
  return wanted.id;
}

}  // namespace mmi_cli
