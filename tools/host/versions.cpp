#include "tools/host/versions.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/write_all.h"
#include "mmi_version.h"
#include "module/version_note.h"

namespace mmi {

namespace {

constexpr char kBuildIdOwner[] = "GNU";
// Larger than any module; a bigger file is not one.
constexpr std::size_t kLargestModule = 64 << 20;

// Reads the fields of one ELF file, 32- or 64-bit, of either byte order,
// checking every offset against the file's size.
class elf_reader {
 public:
  explicit elf_reader(const std::string& bytes) : bytes_(bytes) {}

  [[nodiscard]] bool valid() const {
    return bytes_.size() >= EI_NIDENT && std::memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0 &&
           (wide() || bytes_[EI_CLASS] == ELFCLASS32) &&
           (bytes_[EI_DATA] == ELFDATA2LSB || bytes_[EI_DATA] == ELFDATA2MSB);
  }
  [[nodiscard]] bool wide() const { return bytes_[EI_CLASS] == ELFCLASS64; }

  // An unsigned field of size bytes at offset; false past the end.
  bool field(std::uint64_t offset, int size, std::uint64_t* value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<std::uint64_t>(size))
      return false;
    *value = 0;
    const bool little = bytes_[EI_DATA] == ELFDATA2LSB;
    for (int i = 0; i < size; ++i) {
      auto byte = static_cast<unsigned char>(bytes_[offset + (little ? size - 1 - i : i)]);
      *value = *value << 8 | byte;
    }
    return true;
  }

  [[nodiscard]] std::string text(std::uint64_t offset, std::uint64_t size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return {};
    return bytes_.substr(offset, size);
  }

 private:
  const std::string& bytes_;
};

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  return out;
}

// The notes of one note segment: the module's version and the build id.
void read_notes(const elf_reader& elf, std::uint64_t offset, std::uint64_t size,
                std::uint64_t align, version_info* info) {
  const std::uint64_t pad = align == 8 ? 8 : 4;
  auto padded = [pad](std::uint64_t n) { return (n + pad - 1) / pad * pad; };
  const std::uint64_t end = offset + size;
  while (offset + 12 <= end) {
    std::uint64_t owner_size = 0;
    std::uint64_t text_size = 0;
    std::uint64_t type = 0;
    if (!elf.field(offset, 4, &owner_size) || !elf.field(offset + 4, 4, &text_size) ||
        !elf.field(offset + 8, 4, &type))
      return;
    const std::uint64_t owner_at = offset + 12;
    const std::uint64_t text_at = owner_at + padded(owner_size);
    if (text_at + text_size > end) return;
    std::string owner = elf.text(owner_at, owner_size);
    std::string text = elf.text(text_at, text_size);
    if (owner == std::string(kVersionNoteOwner, sizeof kVersionNoteOwner) &&
        type == kVersionNoteType) {
      info->module = text.substr(0, text.find('\0'));
    } else if (owner == std::string(kBuildIdOwner, sizeof kBuildIdOwner) &&
               type == NT_GNU_BUILD_ID) {
      info->module_build_id = hex(text);
    }
    offset = text_at + padded(text_size);
  }
}

// The program header at `header`: when it is a note segment, its notes.
// False when it lies past the file's end.
bool read_program_header(const elf_reader& elf, std::uint64_t header, version_info* info) {
  const bool wide = elf.wide();
  std::uint64_t type = 0;
  if (!elf.field(header, 4, &type)) return false;
  if (type != PT_NOTE) return true;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t align = 0;
  // Elf64_Phdr: type, flags, offset, vaddr, paddr, filesz, memsz, align;
  // Elf32_Phdr: type, offset, vaddr, paddr, filesz, memsz, flags, align.
  if (!elf.field(header + (wide ? 8 : 4), wide ? 8 : 4, &offset) ||
      !elf.field(header + (wide ? 32 : 16), wide ? 8 : 4, &size) ||
      !elf.field(header + (wide ? 48 : 28), wide ? 8 : 4, &align))
    return false;
  read_notes(elf, offset, size, align, info);
  return true;
}

// The file's program headers: every note segment, as the loader sees them,
// which stripping leaves in place.
bool read_module(const std::string& bytes, version_info* info) {
  elf_reader elf(bytes);
  if (!elf.valid()) return false;
  const bool wide = elf.wide();
  std::uint64_t table = 0;
  std::uint64_t entry_size = 0;
  std::uint64_t count = 0;
  if (!elf.field(wide ? 32 : 28, wide ? 8 : 4, &table) ||
      !elf.field(wide ? 54 : 42, 2, &entry_size) || !elf.field(wide ? 56 : 44, 2, &count))
    return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!read_program_header(elf, table + i * entry_size, info)) return false;
  }
  return true;
}

}  // namespace

version_info read_versions(const std::string& module_path) {
  version_info info;
  info.host = MMI_VERSION_TEXT;
  info.module_path = module_path;
  // Without blocking (a FIFO would wait for a writer), and only a regular
  // file of a module's size: a directory, a device or /dev/zero is refused
  // before anything is read.
  int fd = open(module_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    info.module_error = std::strerror(errno);
    return info;
  }
  struct stat status {};
  std::string bytes;
  if (fstat(fd, &status) != 0) {
    info.module_error = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    info.module_error = "a directory, not a module";
  } else if (!S_ISREG(status.st_mode)) {
    info.module_error = "not a regular file";
  } else if (static_cast<std::uint64_t>(status.st_size) > kLargestModule) {
    info.module_error =
        "larger than " + std::to_string(kLargestModule >> 20) + " MiB, not a module";
  } else {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t read_now = read(fd, &bytes[got], bytes.size() - got);
      if (read_now < 0 && errno == EINTR) continue;
      if (read_now < 0) info.module_error = std::strerror(errno);
      if (read_now <= 0) break;
      got += static_cast<std::size_t>(read_now);
    }
    bytes.resize(got);
  }
  close(fd);
  if (info.module_error.empty() && !read_module(bytes, &info))
    info.module_error = "not an ELF file";
  return info;
}

std::string version_text(const version_info& info) {
  std::string text = "mmi-host " + info.host + "\nmodule " + info.module_path + ": ";
  if (!info.module_error.empty()) return text + "cannot read it: " + info.module_error + "\n";
  text += info.module.empty() ? "no version note" : info.module;
  if (!info.module_build_id.empty()) text += ", build id " + info.module_build_id;
  return text + "\n";
}

int show_versions(const std::string& module_path) {
  version_info versions = read_versions(module_path);
  write_all(1, version_text(versions));
  return versions.module_error.empty() ? 0 : 1;
}

}  // namespace mmi
