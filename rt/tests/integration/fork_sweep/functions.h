#pragma once

// The functions of the objects loaded in this process, by the address of
// their entry, read from each object's full symbol table (.symtab): it names
// the hidden functions of the SDK's libraries too, which the dynamic table
// that dladdr reads leaves out.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tirm::test {

class function_table {
  public:
    // Reads the table of every object loaded now. The names stay valid for
    // the rest of the process.
    static function_table of_this_process();

    // The (mangled) name of the function that starts at the address, or null.
    const char* name_at(const void* entry) const;

    // The entries of the functions whose names hold every one of the parts,
    // sorted.
    std::vector<std::uintptr_t> entries_named(std::initializer_list<const char*> parts) const;

  private:
    struct function {
        std::uintptr_t entry;
        const char* name;
    };
    std::vector<function> functions_;  // sorted by entry
};

// A sorted set of function entries, looked up without allocating (from the
// entry hooks).
class entry_set {
  public:
    entry_set() = default;
    explicit entry_set(std::vector<std::uintptr_t> entries) : entries_(std::move(entries)) {}
    bool contains(const void* entry) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::vector<std::uintptr_t> entries_;
};

}  // namespace tirm::test
