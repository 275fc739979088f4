#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "dsp.h"
#include "tirm_rt/init_guard.hpp"
#include "tirm_rt/memory.h"

namespace tirm::dsp {

namespace {

using API = pkg::native::DSP_API;
using proxy::error_at;

constexpr std::int32_t k_status_no_memory = dsp::status(CAUSE_ALLOC_FAILED);

// length bytes of card memory with the default policy; null when none could be
// had.
void* card_alloc(std::uint64_t length) {
    void* address = nullptr;
    if (tirmrtMalloc(&address, length, 0) != 0) {
        return nullptr;
    }
    return address;
}

}  // namespace

bool read_whole(std::istream& file, std::uint8_t* buffer, std::uint64_t length) {
    file.seekg(0, std::ios::beg);
    file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
    return static_cast<std::uint64_t>(file.gcount()) == length;
}

std::int32_t TM_DSP_LoadBin(std::int32_t core, const char* path, std::int32_t value) {
    // Only a plain file is read: a directory has no image, and a pipe or a
    // device could block the caller for good.
    std::error_code error;
    std::ifstream file;
    if (std::filesystem::is_regular_file(path, error)) {
        file.open(path, std::ios::binary | std::ios::ate);
    }
    const std::streamoff end = file.is_open() ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (end < 0) {
        error_at(TIRM_SITE, dsp_library::tag, "load {} failed", path);
        return k_status_image;
    }
    if (end == 0) {
        error_at(TIRM_SITE, dsp_library::tag, "{} is empty", path);
        return k_status_image;
    }
    const auto length = static_cast<std::uint64_t>(end);

    // Every byte is read into it, so it needs no fill.
    const std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[length]);
    if (image == nullptr) {
        error_at(TIRM_SITE, dsp_library::tag, "malloc {} failed", length);
        return k_status_no_memory;
    }
    if (!read_whole(file, image.get(), length)) {
        error_at(TIRM_SITE, dsp_library::tag, "read {} failed: {} of {} bytes", path, file.gcount(),
                 length);
        return k_status_image;
    }
    file.close();

    const init_guard<void*> card([length] { return card_alloc(length); },
                                 [](void*& address) {
                                     if (address != nullptr) {
                                         // The card has taken the image, or never got it.
                                         tirmrtFree(address);
                                     }
                                 });
    if (card.get() == nullptr) {
        error_at(TIRM_SITE, dsp_library::tag, "malloc device memory for dsp bin failed");
        return k_status_no_memory;
    }
    if (const tirmrtStatus status =
            tirmrtMemcpy(card.get(), image.get(), length, TIRM_MEMCPY_HOST_TO_DEVICE)) {
        error_at(TIRM_SITE, dsp_library::tag, "memcpy dsp bin from host to device failed");
        return static_cast<std::int32_t>(status);
    }

    const file_size_record record{end, 0, 0};
    dsp m;
    std::int32_t ret = 0;
    const proxy::outcome o =
        m.call(API::TM_DSP_LoadBin, -1, nullptr,
               proxy::in(core, proxy::address_of(card.get()), &record, value), &ret);
    return proxy::module_result(dsp_library::id, o, ret);
}

}  // namespace tirm::dsp
