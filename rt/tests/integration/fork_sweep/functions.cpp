/*
 * Builds a sorted list of function entries and names from the ELF files behind the loaded objects,
 * and answers lookups on it. of_this_process walks the loader's list, maps each file whole and
 * adds the defined functions of its symbol table. The names point into those mappings, so nothing
 * here unmaps them. The sort that ends the building is what name_at searches by, and entries_named
 * passes that order on to its result.
 */
#include "functions.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tirm::test {
namespace {

struct loaded_object {
    std::string path;
    std::uintptr_t bias;
};

// The file of each loaded object and where it is loaded (the program's own
// has no name in the loader's list).
std::vector<loaded_object> loaded_objects() {
    std::vector<loaded_object> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const char* const name = info->dlpi_name;
            static_cast<std::vector<loaded_object>*>(out)->push_back(
                {name != nullptr && *name != '\0' ? name : "/proc/self/exe", info->dlpi_addr});
            // Zero lets the walk go on; any other value would end it at this object.
            return 0;
        },
        &objects);
    return objects;
}

// Maps the file for the rest of the process (the names point into it), or null.
const unsigned char* map_whole(const std::string& path, std::size_t& size) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return nullptr;
    }
    struct stat about {};
    void* mapped = MAP_FAILED;
    // mmap refuses a length of zero, so an empty file keeps MAP_FAILED and comes back as null. The
    // mapping outlives the close below.
    if (::fstat(file, &about) == 0 && about.st_size > 0) {
        size = static_cast<std::size_t>(about.st_size);
        mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    }
    ::close(file);
    return mapped == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(mapped);
}

template <typename Add>
void read_functions(const loaded_object& object, Add add) {
    std::size_t size = 0;
    const unsigned char* const file = map_whole(object.path, size);
    // An object with no file to open, such as the kernel's vDSO, adds nothing.
    if (file == nullptr || size < sizeof(Elf64_Ehdr) || std::memcmp(file, ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        return;
    }
    const auto* const header = reinterpret_cast<const Elf64_Ehdr*>(file);
    // 30 section headers of 64 bytes at offset 1000 need a file of at least 2920 bytes.
    if (header->e_shoff == 0 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > size) {
        return;
    }
    const auto* const sections = reinterpret_cast<const Elf64_Shdr*>(file + header->e_shoff);
    for (unsigned index = 0; index < header->e_shnum; ++index) {
        const Elf64_Shdr& table = sections[index];
        // For a symbol table, sh_link is the section index of its string table. A stripped file
        // has no SHT_SYMTAB and adds no functions.
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum) {
            continue;
        }
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (table.sh_offset + table.sh_size > size || strings.sh_offset + strings.sh_size > size) {
            continue;
        }
        const auto* const symbols = reinterpret_cast<const Elf64_Sym*>(file + table.sh_offset);
        const char* const names = reinterpret_cast<const char*>(file + strings.sh_offset);
        for (std::size_t s = 0; s < table.sh_size / sizeof(Elf64_Sym); ++s) {
            const Elf64_Sym& symbol = symbols[s];
            if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value != 0 &&
                symbol.st_shndx != SHN_UNDEF && symbol.st_name < strings.sh_size) {
                // st_value is relative to the load bias: 0x1200 in an object loaded at
                // 0x7f0000000000 gives 0x7f0000001200.
                add(object.bias + symbol.st_value, names + symbol.st_name);
            }
        }
    }
}

}  // namespace

function_table function_table::of_this_process() {
    function_table table;
    for (const loaded_object& object : loaded_objects()) {
        read_functions(object, [&](std::uintptr_t entry, const char* name) {
            table.functions_.push_back({entry, name});
        });
    }
    // Aliases share an entry and end up side by side, in no set order.
    std::sort(table.functions_.begin(), table.functions_.end(),
              [](const function& a, const function& b) { return a.entry < b.entry; });
    return table;
}

const char* function_table::name_at(const void* entry) const {
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    const auto found =
        std::lower_bound(functions_.begin(), functions_.end(), address,
                         [](const function& f, std::uintptr_t wanted) { return f.entry < wanted; });
    // With entries 0x100 and 0x200, 0x180 finds 0x200 and gives null: an address inside a function
    // doesn't match.
    return found != functions_.end() && found->entry == address ? found->name : nullptr;
}

std::vector<std::uintptr_t> function_table::entries_named(
    std::initializer_list<const char*> parts) const {
    std::vector<std::uintptr_t> entries;
    for (const function& f : functions_) {
        // With no parts this holds for every function.
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const char* part) { return std::strstr(f.name, part) != nullptr; })) {
            entries.push_back(f.entry);
        }
    }
    // unique drops only neighbours, which suffices as functions_ is sorted; aliases that both
    // match leave one entry.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

// The constructor doesn't sort, so the entries must arrive in ascending order, as entries_named
// returns them.
bool entry_set::contains(const void* entry) const {
    return std::binary_search(entries_.begin(), entries_.end(),
                              reinterpret_cast<std::uintptr_t>(entry));
}

}  // namespace tirm::test
