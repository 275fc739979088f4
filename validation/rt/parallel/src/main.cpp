// tirm_ut_rt_parallel: one model split for tensor parallelism, run on several
// cards at once. Rank r loads its part from a file named by the pattern and
// runs it on the r-th card; all ranks start together. With a verify folder
// each rank loads its inputs from reference files, dumps what its card
// produced and compares its outputs with the references. The program's own
// files (share/tirm/validation/parallel of its tree) hold a split model of
// four ranks and its verify folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dump_folder.h"
#include "model_paths.h"
#include "tirm/validation/files.h"
#include "tirm/validation/multi_card.h"
#include "tirm_rt.h"
#include "tirm_rt/init_guard.hpp"

using tirm::init_guard;
using namespace tirm::validation;
namespace fs = std::filesystem;

namespace {

std::string g_model_pattern;
fs::path g_verify_folder;
// The folder that takes the dumps: "output_hw" of the verify folder, or of a
// new temporary folder (for the program's own verify folder, or in place of
// an "output_hw" that may not take them).
std::optional<dump_folder> g_dumps;
std::int32_t g_group_index = 0;

// What the test body shares with the workers.
struct rank_sched {
    start_signal start;
    rank_flags& flags;
};

// One line of output, written whole when it ends, so that the lines of
// different ranks do not mix.
class line {
  public:
    line() = default;
    line(const line&) = delete;
    line& operator=(const line&) = delete;
    ~line() {
        text_ << '\n';
        std::cout << text_.str() << std::flush;
    }
    template <typename V>
    line& operator<<(const V& value) {
        text_ << value;
        return *this;
    }

  private:
    std::ostringstream text_;
};

// Log prefixes; a thread is named by its id.
line& error(line&& l = line()) {
    return l << "[ERROR] thread id: " << std::this_thread::get_id();
}
line& warning(line&& l = line()) {
    return l << "[WARNING] thread id: " << std::this_thread::get_id();
}
std::int32_t signed_status(tirmrtStatus status) {
    return static_cast<std::int32_t>(status);
}
// A path inside double quotes, its backslashes and double quotes escaped.
std::string quoted(const fs::path& path) {
    std::ostringstream text;
    text << std::quoted(path.string());
    return text.str();
}

// A new folder in the temporary folder ($TMPDIR or /tmp), named after the
// program and open to its owner only; nothing, after an "[ERROR]" line, when
// it cannot be made.
std::optional<fs::path> temporary_folder() {
    std::error_code ec;
    std::string name = (fs::temp_directory_path(ec) / "tirm_ut_rt_parallel.XXXXXX").string();
    if (!ec && ::mkdtemp(name.data()) == nullptr) {
        ec.assign(errno, std::generic_category());
    }
    if (ec) {
        std::cout << "[ERROR] create folder: " << quoted(name) << " failed: " << ec.message()
                  << std::endl;
        return std::nullopt;
    }
    return fs::path(name);
}

// False, after an "[ERROR]" line, for a dump folder that cannot be made or
// opened.
bool dump_folder_failed() {
    std::cout << "[ERROR] create folder: " << quoted(g_dumps->path())
              << " failed: " << g_dumps->why() << std::endl;
    return false;
}

// A size that is a status widened with its sign (an index or group the
// description does not hold), or no size at all.
bool is_failed_size(std::uint64_t size) {
    return size == 0 || (size >> 32) == 0xFFFFFFFFu;
}

// The side of a model's IO that a set of buffers is for.
struct io_side {
    const char* word;  // "input" or "output"
    std::uint64_t (*size_of)(tirmrtEngineIOInfo, std::uint32_t, std::uint32_t);
    tirmrtStatus (*bind)(tirmrtEngineIO, std::uint32_t, void*, std::uint64_t);
};
const io_side k_inputs{"input", tirmrtEngineGetInputSizeByIndex, tirmrtEngineSetInputBufferByIndex};
const io_side k_outputs{"output", tirmrtEngineGetOutputSizeByIndex,
                        tirmrtEngineSetOutputBufferByIndex};

// Allocates one card buffer per element: `sizes` gets each size, an element
// whose allocation fails stays null.
std::vector<void*> allocate_buffers(const io_side& side, tirmrtEngineIOInfo info,
                                    std::uint32_t count, std::vector<std::uint64_t>& sizes) {
    std::vector<void*> buffers(count, nullptr);
    sizes.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t size = side.size_of(info, static_cast<std::uint32_t>(g_group_index), i);
        if (is_failed_size(size)) {
            error() << " get " << side.word << " size failed.";
            if (size != 0) {
                continue;
            }
        }
        sizes[i] = size;
        const tirmrtStatus ret = tirmrtMalloc(&buffers[i], size, 0);
        if (ret != TIRM_SUCC) {
            error() << " malloc " << side.word << " buffer: " << size
                    << "failed: " << signed_status(ret);
            buffers[i] = nullptr;
        }
    }
    return buffers;
}

// Binds every buffer to its slot; false when there is none or one is missing
// or refused.
bool bind_buffers(const io_side& side, tirmrtEngineIO io, const std::vector<void*>& buffers,
                  const std::vector<std::uint64_t>& sizes) {
    if (buffers.empty()) {
        return false;
    }
    for (std::uint32_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i] == nullptr) {
            return false;
        }
        const tirmrtStatus ret = side.bind(io, i, buffers[i], sizes[i]);
        if (ret != TIRM_SUCC) {
            error() << " set " << side.word << " buffer failed: " << signed_status(ret);
            return false;
        }
    }
    return true;
}

// Whether a reference file exists; warns when not.
bool reference_exists(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        warning() << " verify file: " << quoted(path) << " not exist.";
        return false;
    }
    return true;
}

// The bytes of a reference file when it exists and holds exactly `size`
// bytes; otherwise warns why and gives nothing.
std::optional<std::vector<char>> read_reference(const fs::path& path, std::uint64_t size) {
    if (!reference_exists(path)) {
        return std::nullopt;
    }
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    if (ec || length != size) {
        warning() << " verify file: " << quoted(path) << " size not match.";
        line() << "          file size : " << (ec ? 0 : length) << ", buffer size: " << size;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(static_cast<std::size_t>(size));
    if (!in || !in.read(data.data(), static_cast<std::streamsize>(size))) {
        warning() << " open file: " << quoted(path) << " failed.";
        return std::nullopt;
    }
    return data;
}

// The file of an IO name in `sub` of `folder`; warns and gives nothing for an
// empty or missing name or one that is no plain file name.
std::optional<fs::path> io_file(const fs::path& folder, const char* name, const char* word,
                                std::uint32_t index, const char* sub, bool name_is_error) {
    const std::string text = name == nullptr ? std::string() : std::string(name);
    if (text.empty()) {
        (name_is_error ? error() : warning())
            << " get " << word << " name for index: " << index << " failed.";
        return std::nullopt;
    }
    std::optional<fs::path> path = verify_file(folder, sub, text);
    if (!path) {
        warning() << " " << word << " name: " << std::quoted(text) << " for index: " << index
                  << " is no file name.";
    }
    return path;
}

// Copies the reference inputs to the card; false (the rest not loaded) at
// the first one that cannot be.
bool load_inputs(tirmrtEngineIOInfo info, tirmrtEngineIO io, std::uint32_t inputs) {
    for (std::uint32_t i = 0; i < inputs; ++i) {
        const std::optional<fs::path> path = io_file(
            g_verify_folder, tirmrtEngineGetInputNameByIndex(info, i), "input", i, "input", false);
        if (!path || !reference_exists(*path)) {
            return false;
        }
        void* address = nullptr;
        std::uint64_t size = 0;
        tirmrtStatus ret = tirmrtEngineGetInputBufferByIndex(io, i, &address, &size);
        if (ret != TIRM_SUCC) {
            warning() << " get input buffer for index: " << i << " failed: " << signed_status(ret);
            return false;
        }
        const std::optional<std::vector<char>> data = read_reference(*path, size);
        if (!data) {
            return false;
        }
        ret = tirmrtMemcpy(address, data->data(), size, TIRM_MEMCPY_HOST_TO_DEVICE);
        if (ret != TIRM_SUCC) {
            warning() << " memcpy input buffer for index: " << i
                      << " failed: " << signed_status(ret);
            return false;
        }
    }
    return true;
}

// Dumps every output into the dump folder and compares it with its
// reference. False when any compared output differs; an output that cannot
// be read or has no usable reference is skipped.
bool verify_outputs(tirmrtEngineIOInfo info, tirmrtEngineIO io, std::uint32_t outputs) {
    bool all_equal = true;
    for (std::uint32_t i = 0; i < outputs; ++i) {
        const auto skipped = [] { line() << "          verify skipped."; };
        void* address = nullptr;
        std::uint64_t size = 0;
        tirmrtStatus ret = tirmrtEngineGetOutputBufferByIndex(io, i, &address, &size);
        if (ret != TIRM_SUCC) {
            warning() << " get output buffer for index: " << i << " failed: " << signed_status(ret);
            skipped();
            continue;
        }
        std::vector<char> buffer(static_cast<std::size_t>(size), 0);
        ret = tirmrtMemcpy(buffer.data(), address, size, TIRM_MEMCPY_DEVICE_TO_HOST);
        if (ret != TIRM_SUCC) {
            warning() << " memcpy output buffer for index: " << i
                      << " failed: " << signed_status(ret);
            skipped();
            continue;
        }
        const char* name = tirmrtEngineGetOutputNameByIndex(info, i);
        const std::optional<fs::path> dump =
            io_file(g_dumps->path().parent_path(), name, "output", i, "output_hw", true);
        if (!dump) {
            skipped();
            continue;
        }
        if (!g_dumps->write(dump->filename().string(), buffer.data(), buffer.size())) {
            warning() << " open file: " << quoted(*dump) << " failed.";
            line() << "           file dump skipped.";
        }
        const fs::path path = *verify_file(g_verify_folder, "output", name);
        const std::optional<std::vector<char>> reference = read_reference(path, size);
        if (!reference) {
            skipped();
            continue;
        }
        // Every compared output counts: one that differs fails the rank, even
        // when a later one matches.
        if (*reference == buffer) {
            line() << "[INFO] thread id: " << std::this_thread::get_id()
                   << " verify file: " << quoted(path) << " data match.";
        } else {
            error() << " verify file: " << quoted(path) << " data not match.";
            all_equal = false;
        }
    }
    return all_equal;
}

void run_rank_worker(rank_sched& sched, std::uint32_t index, const std::string& file) {
    const std::uint32_t device = g_rank_devices[index];
    const auto fail = [&sched, index] { sched.flags[index] = false; };

    init_guard<tirmrtContext> context = rank_context(device);
    if (context.get() == nullptr) {
        return fail();
    }

    init_guard<bool> engine_guard(
        [] {
            const tirmrtStatus ret = tirmrtEngineInit(TIRM_VNPU_DISABLE);
            if (ret != TIRM_SUCC) {
                std::printf("[ERROR] engine init failed, ret = 0x%x\n", ret);
                return false;
            }
            return true;
        },
        [](bool& initialised) {
            if (initialised) {
                tirmrtEngineFinalize();
            }
        });
    ASSERT_TRUE(engine_guard.get());

    line() << "[INFO] model: " << file << " loading...";
    init_guard<std::uint64_t> model(
        [&file] {
            std::uint64_t id = 0;
            const tirmrtStatus ret = tirmrtEngineLoadFromFile(file.c_str(), &id);
            if (ret != TIRM_SUCC) {
                error() << " load model: " << file << " failed: " << signed_status(ret);
                return std::uint64_t{0};
            }
            return id;
        },
        [](std::uint64_t& id) {
            if (id != 0) {
                tirmrtEngineUnload(id);
            }
        });
    const std::uint64_t model_id = model.get();
    if (model_id == 0) {
        return fail();
    }
    line() << "[INFO] model id: " << model_id << " was created on device: " << device;

    std::uint64_t engine_context = 0;
    tirmrtStatus ret = tirmrtEngineCreateContext(model_id, &engine_context);
    if (ret != TIRM_SUCC) {
        error() << " create context failed: " << signed_status(ret);
        return fail();
    }

    init_guard<tirmrtEngineIOInfo> io_info(
        [model_id] {
            tirmrtEngineIOInfo info = nullptr;
            const tirmrtStatus status = tirmrtEngineGetIOInfo(model_id, &info);
            if (status != TIRM_SUCC) {
                error() << " create io info failed: " << signed_status(status);
                return tirmrtEngineIOInfo{nullptr};
            }
            return info;
        },
        [](tirmrtEngineIOInfo& info) {
            if (info != nullptr) {
                tirmrtEngineDestroyIOInfo(info);
            }
        });
    const tirmrtEngineIOInfo info = io_info.get();
    if (info == nullptr) {
        return fail();
    }
    init_guard<tirmrtEngineIO> io_guard(
        [info] {
            tirmrtEngineIO io = nullptr;
            const tirmrtStatus status = tirmrtEngineCreateIO(info, &io);
            if (status != TIRM_SUCC) {
                error() << " create io failed: " << signed_status(status);
                return tirmrtEngineIO{nullptr};
            }
            return io;
        },
        [](tirmrtEngineIO& io) {
            if (io != nullptr) {
                tirmrtEngineDestroyIO(io);
            }
        });
    const tirmrtEngineIO io = io_guard.get();
    if (io == nullptr) {
        return fail();
    }

    std::int32_t groups = 0;
    ret = tirmrtEngineGetShapeGroupsCount(info, &groups);
    if (ret != TIRM_SUCC) {
        error() << " get shape group count failed: " << signed_status(ret);
        return fail();
    }
    // A group the model does not have has no sizes to allocate.
    if (g_group_index >= groups) {
        error() << " shape group index: " << g_group_index
                << " is not below the shape group count: " << groups;
        return fail();
    }
    const std::uint32_t inputs = tirmrtEngineGetNumInputs(info);
    const std::uint32_t outputs = tirmrtEngineGetNumOutputs(info);

    const auto free_buffer = [](void*& address) {
        if (address != nullptr) {
            tirmrtFree(address);
        }
    };
    std::vector<std::uint64_t> input_sizes;
    init_guard<std::vector<void*>> input_buffers(
        [&] { return allocate_buffers(k_inputs, info, inputs, input_sizes); }, free_buffer);
    if (!bind_buffers(k_inputs, io, input_buffers.get(), input_sizes)) {
        return fail();
    }
    std::vector<std::uint64_t> output_sizes;
    init_guard<std::vector<void*>> output_buffers(
        [&] { return allocate_buffers(k_outputs, info, outputs, output_sizes); }, free_buffer);
    if (!bind_buffers(k_outputs, io, output_buffers.get(), output_sizes)) {
        return fail();
    }

    bool verify = !g_verify_folder.empty();
    if (verify && !load_inputs(info, io, inputs)) {
        line() << "          verify canceled.";
        verify = false;
    }

    line() << "[INFO] model id: " << model_id << " ready to running on device: " << device;
    sched.start.wait();
    std::cout << "[INFO] run model id: " << model_id;
    ret = tirmrtEngineExecute(model_id, engine_context, static_cast<std::uint32_t>(g_group_index),
                              io);
    std::cout << "... done." << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    sched.flags[index] = ret == TIRM_SUCC;
    ASSERT_TRUE(sched.flags[index]);
    if (verify) {
        sched.flags[index] = verify_outputs(info, io, outputs);
    }
}

}  // namespace

class tirmrtDeviceTest : public ::testing::Test {};

TEST_F(tirmrtDeviceTest, Case01_TIRM_EngineTensorParallel) {
    const std::size_t world_size = g_rank_devices.size();
    rank_flags results(world_size);
    const std::vector<std::string> files = expand_model_paths(g_model_pattern, world_size);
    for (const std::string& file : files) {
        line() << "[INFO] test file: " << file;
    }
    rank_sched sched{{}, results};
    std::vector<std::thread> workers;
    for (std::uint32_t r = 0; r < world_size; ++r) {
        workers.emplace_back(run_rank_worker, std::ref(sched), r, files[r]);
    }
    sched.start.release_after_pause();
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (std::size_t i = 0; i < world_size; ++i) {
        EXPECT_TRUE(results[i]) << "device: { index: " << i << ", id: " << g_rank_devices[i]
                                << " } failed.";
    }
    std::cout << (results.all() ? "[INFO] test done." : "[ERROR] test failed.") << std::endl;
}

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    const fs::path own_files = program_files("parallel");
    multi_card_program program;
    program.announce_finalize = true;
    program.declare = [](cmdline::parser& options, std::uint32_t cards) {
        options.add<unsigned int>("world-size", 'w', "world size", true, 2,
                                  cmdline::range(2u, std::min(cards, k_max_world_size)));
        options.add<std::string>("model-format-path", 'm', "split model path with %d placeholder",
                                 true, "");
        options.add<std::string>("verify-folder", 'v', "verify folder", false, "");
        options.add<int>("group-index", 'g', "shape group index, default is 0", false, 0,
                         cmdline::range(0, 32));
    };
    program.configure = [](const cmdline::parser& options) {
        g_model_pattern = options.get<std::string>("model-format-path");
        g_verify_folder = options.get<std::string>("verify-folder");
        g_group_index = options.get<int>("group-index");
        return options.get<unsigned int>("world-size");
    };
    program.prepare = [&own_files] {
        if (g_verify_folder.empty()) {
            return true;
        }
        // The folder is opened as given: choosing it is the point of the
        // option. The program's own files stay as they are (an installed tree
        // may be read-only): a run on its verify folder dumps into a new
        // temporary folder, and so does a run whose "output_hw" is a link or
        // one that others could have planted files in.
        if (!is_within(g_verify_folder, own_files)) {
            g_dumps.emplace(g_verify_folder / "output_hw");
            if (g_dumps->usable()) {
                return true;
            }
            if (!g_dumps->refused()) {
                return dump_folder_failed();
            }
            std::cout << "[WARNING] dump folder: " << quoted(g_dumps->path())
                      << " refused: " << g_dumps->why() << std::endl;
        }
        const std::optional<fs::path> scratch = temporary_folder();
        if (!scratch) {
            return false;
        }
        g_dumps.emplace(*scratch / "output_hw");
        if (!g_dumps->usable()) {
            return dump_folder_failed();
        }
        std::cout << "[INFO] dump folder: " << quoted(g_dumps->path()) << std::endl;
        return true;
    };
    return multi_card_main(argc, argv, program);
}
