/*
 * Turns a model description into an image and back, and runs the one computation that every such
 * model performs. A description is checked against the layout's limits, written out field by
 * field, then patched with its lengths and sealed with a checksum. Parsing goes the other way:
 * header and checksum come first, then the tables are read through a cursor that remembers its
 * first failure, so the write order and the read order must stay the same. The computation needs
 * only a description and caller-owned buffers, and it finishes checking them before it writes.
 */
#include "tirm/sim/model.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tirm::sim::model {
namespace {

// Overwrites bytes that already exist, so the vector must reach offset + width. It patches fields
// whose values are known only after the tables are written, whereas the writer's own put appends.
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// ------------------------------------------------------------ writing

class writer {
  public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    // Writes a 4-byte length and then the bytes, with no terminator: "ab" becomes 02 00 00 00 61
    // 62.
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    void raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    // Hands out the writer's own storage, which build patches, grows and finally moves from.
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    void put(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// Applies the same limits as the reader's text, so that a text accepted here can be parsed again.
// The size is compared in full before the writer cuts it to 32 bits.
bool valid_text(const std::string& s, bool may_be_empty) {
    return (may_be_empty || !s.empty()) && s.size() <= k_max_text &&
           s.find('\0') == std::string::npos;
}

// The image stores the group count once, for all tensors. A tensor with more or fewer shapes would
// shift every field after it, so each must have exactly `groups`.
bool valid_tensors(const std::vector<tensor>& list, std::size_t groups) {
    if (list.empty() || list.size() > k_max_tensors) {
        return false;
    }
    return std::all_of(list.begin(), list.end(), [groups](const tensor& t) {
        return valid_text(t.name, false) && t.layout <= k_max_layout &&
               t.data_type <= k_max_data_type && t.shapes.size() == groups &&
               std::all_of(t.shapes.begin(), t.shapes.end(),
                           [](const shape& s) { return s.dims.size() <= k_max_dims; });
    });
}

void write_tensors(writer& w, const std::vector<tensor>& list) {
    for (const tensor& t : list) {
        w.text(t.name);
        w.u8(t.layout);
        w.u8(t.data_type);
        w.u16(0);
        for (const shape& s : t.shapes) {
            w.u64(s.size);
            w.u32(static_cast<std::uint32_t>(s.dims.size()));
            for (std::uint64_t d : s.dims) {
                w.u64(d);
            }
        }
    }
}

// ------------------------------------------------------------ reading

// Reads fields in order; every read is checked against the bytes left, and
// the first failure stays.
class reader {
  public:
    reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return offset_; }
    const std::string& why() const { return why_; }

    // Keeps the first reason, since later failures usually follow from it. The offset reported is
    // where the cursor stands after the field was taken: a bad version text length at offset 60 is
    // reported at offset 64.
    void fail(const std::string& why) {
        if (ok_) {
            ok_ = false;
            why_ = why + " at offset " + std::to_string(offset_);
        }
    }
    // After a failure the number getters return 0 and the cursor no longer moves, so a caller may
    // read several fields in a row and test ok() once before using them.
    std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    // A text of at most `limit` bytes, without a zero byte.
    std::string text(std::uint32_t limit, bool may_be_empty, const char* what) {
        const std::uint32_t len = u32();
        if (!ok_) {
            return {};
        }
        // The limit is tested before any byte is taken or copied, so a corrupt length can't cause
        // a large allocation.
        if (len > limit || (len == 0 && !may_be_empty)) {
            fail(std::string(what) + " length " + std::to_string(len) + " is out of range");
            return {};
        }
        if (!take(len)) {
            return {};
        }
        // take has already moved the cursor past the text, so it starts len bytes back.
        std::string s(reinterpret_cast<const char*>(data_ + offset_ - len), len);
        if (s.find('\0') != std::string::npos) {
            fail(std::string(what) + " holds a zero byte");
            return {};
        }
        return s;
    }
    bool take(std::size_t n) {
        if (!ok_) {
            return false;
        }
        // offset_ never exceeds size_, so this subtraction can't wrap, while offset_ + n could.
        // With size 68 and offset 64, asking for 8 bytes fails because 8 > 4, and the cursor stays
        // at 64.
        if (n > size_ - offset_) {
            fail("image ends early");
            return false;
        }
        offset_ += n;
        return true;
    }

  private:
    std::uint64_t get(int width) {
        if (!take(static_cast<std::size_t>(width))) {
            return 0;
        }
        return read_le(data_, offset_ - width, width);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool ok_ = true;
    std::string why_;
};

// Expects the caller to have range-checked both counts and to have failed the reader if they were
// bad, since a failed reader keeps the loop from starting. After a failure `out` may hold partial
// entries, which parse discards with its local description.
bool read_tensors(reader& r, std::uint32_t count, std::uint32_t groups, const char* what,
                  std::vector<tensor>& out) {
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        tensor t;
        t.name = r.text(k_max_text, false, what);
        t.layout = r.u8();
        t.data_type = r.u8();
        const std::uint16_t reserved = r.u16();
        if (!r.ok()) {
            break;
        }
        if (t.layout > k_max_layout || t.data_type > k_max_data_type || reserved != 0) {
            r.fail(std::string(what) + " " + std::to_string(i) + " has a bad layout or type");
            break;
        }
        for (std::uint32_t g = 0; g < groups && r.ok(); ++g) {
            shape s;
            s.size = r.u64();
            const std::uint32_t dims = r.u32();
            // Failing here also stops the loop below from running, so no more than k_max_dims
            // dimensions are stored per shape.
            if (r.ok() && dims > k_max_dims) {
                r.fail(std::string(what) + " " + std::to_string(i) + " has " +
                       std::to_string(dims) + " dimensions");
            }
            for (std::uint32_t d = 0; d < dims && r.ok(); ++d) {
                s.dims.push_back(r.u64());
            }
            t.shapes.push_back(std::move(s));
        }
        out.push_back(std::move(t));
    }
    return r.ok();
}

void fail_with(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
}

}  // namespace

std::uint32_t description::groups() const {
    return inputs.empty() ? 0 : static_cast<std::uint32_t>(inputs.front().shapes.size());
}

std::vector<std::uint8_t> build(const description& d, std::uint64_t body) {
    // The count stays a size_t until it has passed the limit, because the 32-bit cast in groups()
    // could turn a huge count into a small one.
    const std::size_t groups = d.inputs.empty() ? 0 : d.inputs.front().shapes.size();
    if (groups == 0 || groups > k_max_groups || !valid_text(d.compiler_version, true) ||
        !valid_tensors(d.inputs, groups) || !valid_tensors(d.outputs, groups)) {
        return {};
    }
    writer w;
    w.raw(k_magic, sizeof(k_magic));
    w.u32(k_format_version);
    w.u32(0);  // table length, known at the end
    w.u64(0);  // image size, likewise
    w.u32(d.seed);
    w.u8(d.model_type);
    w.u8(0);
    w.u16(0);
    w.u64(d.sys_size);
    w.u64(d.cmm_size);
    w.u32(static_cast<std::uint32_t>(groups));
    w.u32(static_cast<std::uint32_t>(d.inputs.size()));
    w.u32(static_cast<std::uint32_t>(d.outputs.size()));
    w.text(d.compiler_version);
    write_tensors(w, d.inputs);
    write_tensors(w, d.outputs);
    std::vector<std::uint8_t>& bytes = w.bytes();
    // The table length includes the checksum. With no version text and one input and one output,
    // each with a one-letter name, one group and no dimensions, the tables end at 64 + 2 * 21 =
    // 106, so table is 110.
    const std::uint64_t table = bytes.size() + k_checksum_size;
    const std::uint64_t total = table + body;
    // total < table detects a sum that wrapped around 64 bits; the table length itself has to fit
    // its 4-byte field.
    if (table > std::numeric_limits<std::uint32_t>::max() || total < table ||
        total > std::numeric_limits<std::size_t>::max()) {
        return {};
    }
    // seal finds the checksum through this field, so it must be set first. The resize then adds
    // the 4 checksum bytes as well as the body.
    put(bytes, k_table_length_offset, static_cast<std::uint32_t>(table), 4);
    bytes.resize(static_cast<std::size_t>(total));
    std::uint32_t fill = d.seed;
    for (std::size_t i = static_cast<std::size_t>(table); i < bytes.size(); ++i) {
        // A linear congruential step, so the same seed gives the same body. The top byte is used
        // because the low bits of such a generator repeat after short periods.
        fill = fill * 1664525 + 1013904223;
        bytes[i] = static_cast<std::uint8_t>(fill >> 24);
    }
    seal(bytes);
    // `bytes` is a reference to the writer's member, so a plain return would copy the whole image.
    return std::move(bytes);
}

bool seal(std::vector<std::uint8_t>& image) {
    if (image.size() < k_fixed_size + k_checksum_size) {
        return false;
    }
    const std::uint64_t table = read_le(image.data(), k_table_length_offset, 4);
    // The lower bound of 72 keeps table - k_checksum_size from wrapping and the checksum clear of
    // the fixed fields.
    if (table < k_fixed_size + k_checksum_size || table > image.size()) {
        return false;
    }
    // The image size lies inside the checksummed range, so it must be written before the checksum
    // is computed.
    put(image, k_image_size_offset, image.size(), 8);
    put(image, static_cast<std::size_t>(table - k_checksum_size),
        fnv1a(image.data(), static_cast<std::size_t>(table - k_checksum_size)), 4);
    return true;
}

bool parse(const void* data, std::size_t size, description* out, std::string* why) {
    if (data == nullptr || size < k_fixed_size) {
        fail_with(why, "image of " + std::to_string(size) + " bytes is too small");
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (std::memcmp(bytes, k_magic, sizeof(k_magic)) != 0) {
        fail_with(why, "image has no model magic");
        return false;
    }
    reader r(bytes, size);
    r.take(sizeof(k_magic));
    const std::uint32_t version = r.u32();
    const std::uint32_t table = r.u32();
    const std::uint64_t total = r.u64();
    if (version != k_format_version) {
        fail_with(why, "image format " + std::to_string(version) + " is unknown");
        return false;
    }
    // The stored size must equal the given size exactly, so both a cut image and one with trailing
    // bytes are refused. The bounds on table must hold before the checksum is located with it.
    if (total != size || table < k_fixed_size + k_checksum_size || table > size) {
        fail_with(why, "image sizes (table " + std::to_string(table) + ", image " +
                           std::to_string(total) + ") do not fit its " + std::to_string(size) +
                           " bytes");
        return false;
    }
    // Only the tables are covered, so a changed body still parses.
    if (fnv1a(bytes, table - k_checksum_size) != read_le(bytes, table - k_checksum_size, 4)) {
        fail_with(why, "image checksum does not match");
        return false;
    }
    // From here on the tables are read inside their own length only.
    reader t(bytes, table - k_checksum_size);
    t.take(k_seed_offset);
    description d;
    d.seed = t.u32();
    d.model_type = t.u8();
    const std::uint8_t reserved_a = t.u8();
    const std::uint16_t reserved_b = t.u16();
    d.sys_size = t.u64();
    d.cmm_size = t.u64();
    const std::uint32_t groups = t.u32();
    const std::uint32_t inputs = t.u32();
    const std::uint32_t outputs = t.u32();
    // The ok() tests keep these checks from judging zeros returned by a failed read. The count
    // limits must be settled before read_tensors loops over them.
    if (t.ok() && (reserved_a != 0 || reserved_b != 0)) {
        t.fail("reserved bytes are not 0");
    }
    if (t.ok() && (groups == 0 || groups > k_max_groups)) {
        t.fail("group count " + std::to_string(groups) + " is out of range");
    }
    if (t.ok() &&
        (inputs == 0 || inputs > k_max_tensors || outputs == 0 || outputs > k_max_tensors)) {
        t.fail("tensor counts " + std::to_string(inputs) + "/" + std::to_string(outputs) +
               " are out of range");
    }
    d.compiler_version = t.text(k_max_text, true, "version text");
    read_tensors(t, inputs, groups, "input", d.inputs);
    read_tensors(t, outputs, groups, "output", d.outputs);
    // The tensors must use up the tables exactly; leftover bytes before the checksum are refused
    // even when the checksum matches.
    if (t.ok() && t.offset() != table - k_checksum_size) {
        t.fail("tables end before their length");
    }
    if (!t.ok()) {
        fail_with(why, t.why());
        return false;
    }
    // With a null `out` the image is only validated.
    if (out != nullptr) {
        *out = std::move(d);
    }
    return true;
}

bool compute(const description& d, std::uint32_t group, const std::vector<input_view>& inputs,
             const std::vector<output_view>& outputs) {
    if (group >= d.groups() || inputs.size() != d.inputs.size() ||
        outputs.size() != d.outputs.size()) {
        return false;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::uint64_t need = d.inputs[i].shapes[group].size;
        // A null pointer is accepted when the group needs 0 bytes, and a larger buffer is fine
        // because only its first `need` bytes are used.
        if (inputs[i].size < need || (need != 0 && inputs[i].data == nullptr)) {
            return false;
        }
        total += need;
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const std::uint64_t need = d.outputs[o].shapes[group].size;
        if (outputs[o].size < need || (need != 0 && outputs[o].data == nullptr)) {
            return false;
        }
    }
    std::vector<std::uint8_t> x;
    x.reserve(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        x.insert(x.end(), inputs[i].data, inputs[i].data + d.inputs[i].shapes[group].size);
    }
    const std::uint32_t h = fnv1a(x.data(), x.size());
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const std::uint64_t need = d.outputs[o].shapes[group].size;
        for (std::uint64_t k = 0; k < need; ++k) {
            // Input bytes repeat when the output is longer: with 3 input bytes, byte 4 takes x[1].
            // With no input bytes, the result is the mixed byte alone and h is the FNV basis.
            outputs[o].data[k] =
                output_byte(d.seed, h, x.data(), x.size(), static_cast<std::uint32_t>(o), k);
        }
    }
    return true;
}

std::vector<std::vector<std::uint8_t>> expected_outputs(
    const description& d, std::uint32_t group,
    const std::vector<std::vector<std::uint8_t>>& inputs) {
    // The group must be checked here too, because the output sizes are looked up by group before
    // compute is called.
    if (group >= d.groups() || inputs.size() != d.inputs.size()) {
        return {};
    }
    std::vector<input_view> in;
    for (const std::vector<std::uint8_t>& b : inputs) {
        in.push_back({b.data(), b.size()});
    }
    std::vector<std::vector<std::uint8_t>> result;
    for (const tensor& t : d.outputs) {
        result.emplace_back(static_cast<std::size_t>(t.shapes[group].size));
    }
    // These views point into `result`, so compute fills the returned vectors directly.
    std::vector<output_view> out;
    for (std::vector<std::uint8_t>& b : result) {
        out.push_back({b.data(), b.size()});
    }
    if (!compute(d, group, in, out)) {
        return {};
    }
    return result;
}

}  // namespace tirm::sim::model
