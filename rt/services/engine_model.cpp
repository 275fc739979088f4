// Models: loaded from a file (copied to card memory for the time of the load)
// or from card memory, queried and unloaded. The host never reads a model.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "core/admission.h"
#include "engine.h"
#include "tirm/os/file_map.h"
#include "tirm_rt/memory.h"

namespace tirm::rt {
namespace {

// Loads models onto the card, asks about them by id and unloads them. A file is mapped on the
// host, copied into a temporary card buffer and loaded from there through tirmrtEngineLoadFromMem,
// so both kinds of load end in the same request. Queries by id send one request and wait for its
// answer; queries by file or image wrap them in a temporary load and unload. The functions call
// each other through the C interface, so the inner calls make their own checks and log lines.
constexpr std::size_t k_version_buffer = 256;

// Turns the pointer into the number sent in the request; the memory behind it is not touched here.
std::uint64_t card_address(const void* pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

std::uint32_t load_failed(const char* function, int line, const char* what,
                          const std::string& path) {
    ::tirm::log::line(spdlog::level::err, k_engine_tag, function, line, "{} model file({}) failed.",
                      what, path);
    return k_engine_load_failed;
}

// Maps the file, copies it into card memory and loads it from there; every
// resource taken is released again, whatever the result.
std::uint32_t load_file(const char* function, const char* path, std::uint64_t* model_id) {
    std::error_code error;
    // With the error_code argument a file system error yields false instead of an exception, so a
    // directory and an unreadable path take the same branch.
    if (!std::filesystem::is_regular_file(path, error)) {
        // Absent, another kind of file, or a path that cannot be examined.
        ::tirm::log::line(spdlog::level::err, k_engine_tag, function, __LINE__,
                          "Model file({}) not found.", path);
        return k_engine_invalid;
    }
    init_guard<os::mapped_file> view(os::mapped_file{},
                                     [](os::mapped_file& f) { os::unmap_file(&f); });
    if (!os::map_file(path, &view.get())) {
        return load_failed(function, __LINE__, "Load", path);
    }
    const std::size_t size = view.get().size;
    // A mapping without bytes is refused here, before a card buffer of size 0 would be asked for.
    if (view.get().data == nullptr || size == 0) {
        return load_failed(function, __LINE__, "Map", path);
    }
    // Declared after view and so destroyed before it: the card buffer is freed first, then the
    // file is unmapped.
    init_guard<void*> copy(nullptr, [](void*& address) {
        if (address != nullptr) {
            tirmrtFree(address);
        }
    });
    if (tirmrtMalloc(&copy.get(), size, 0) != TIRM_SUCC || copy.get() == nullptr) {
        // Clears whatever the failed allocation may have left in the address, so that the guard
        // does not pass it to tirmrtFree.
        copy.get() = nullptr;
        ::tirm::log::line(spdlog::level::err, k_engine_tag, function, __LINE__,
                          "Malloc for model({}) failed.", path);
        return k_engine_load_failed;
    }
    if (tirmrtMemcpy(copy.get(), view.get().data, size, TIRM_MEMCPY_HOST_TO_DEVICE) != TIRM_SUCC) {
        ::tirm::log::line(spdlog::level::err, k_engine_tag, function, __LINE__,
                          "Send model({}) to device failed.", path);
        return k_engine_load_failed;
    }
    // This call waits for the card's answer, so the buffer is not freed until the load has been
    // answered. Its status goes back unchanged, unlike the failures above.
    return tirmrtEngineLoadFromMem(copy.get(), size, model_id);
}

// Loads a model for the time of a query (`load` gives its id, 0 when the load
// failed; its status is not looked at), runs the query on it and unloads it
// again, whatever the query's result. path: the file loaded, null for an image.
template <typename Query>
std::uint32_t with_temporary(const char* function, const char* path,
                             const std::function<std::uint64_t()>& load, Query query) {
    // An id of 0 means nothing was loaded; unloading it would just add an "Invalid model id" line
    // to the log.
    init_guard<std::uint64_t> model(load, [](std::uint64_t& id) {
        if (id != 0) {
            tirmrtEngineUnload(id);
        }
    });
    if (model.get() != 0) {
        // The query's status is computed before the guard unloads the model. With id 7 the order
        // is query(7), unload 7, return; the status of the unload is dropped. The query must not
        // keep the id for later use.
        return query(model.get());
    }
    if (path != nullptr) {
        return load_failed(function, __LINE__, "Load", path);
    }
    ::tirm::log::line(spdlog::level::err, k_engine_tag, function, __LINE__, "Load model failed.");
    return k_engine_load_failed;
}

// Captures the pointer and not the text, so the path must stay valid until the load has run. The
// id starts at 0 and is written on success alone, which is how a failed load shows up as 0.
std::function<std::uint64_t()> file_load(const char* path) {
    return [path] {
        std::uint64_t id = 0;
        tirmrtEngineLoadFromFile(path, &id);
        return id;
    };
}

// The same for an image in card memory: model is passed on to tirmrtEngineLoadFromMem, and a
// failure again leaves 0.
std::function<std::uint64_t()> image_load(void* model, std::uint64_t size) {
    return [model, size] {
        std::uint64_t id = 0;
        tirmrtEngineLoadFromMem(model, size, &id);
        return id;
    };
}

// The checks of the two image queries: every null pointer is an invalid value.
std::uint32_t check_image(const char* function, int line, void* model, std::uint64_t size) {
    if (model == nullptr) {
        return null_pointer(function, line, "model", k_engine_invalid);
    }
    if (size == 0) {
        ::tirm::log::line(spdlog::level::err, k_engine_tag, function, line,
                          "Invalid model size({}).", size);
        return k_engine_invalid;
    }
    return TIRM_SUCC;
}

}  // namespace
}  // namespace tirm::rt

// ------------------------------------------------------------ C interface

using namespace tirm;
using namespace tirm::rt;

tirmrtStatus tirmrtEngineLoadFromFile(const char* modelPath, uint64_t* modelId) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelPath == nullptr) {
        return null_pointer(__func__, __LINE__, "modelPath");
    }
    if (modelId == nullptr) {
        return null_pointer(__func__, __LINE__, "modelId");
    }
    // Inside the lambda __func__ would name the lambda's own call operator, so the C function's
    // name is saved for the log lines first.
    const char* const function = __func__;
    return guarded([&] { return load_file(function, modelPath, modelId); }, k_engine_load_failed);
}

// model is a card address, not host memory: its number is sent to the card as it is. *modelId is
// written on success and otherwise keeps its value.
tirmrtStatus tirmrtEngineLoadFromMem(void* model, uint64_t size, uint64_t* modelId) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (const std::uint32_t status = check_image(__func__, __LINE__, model, size)) {
        return status;
    }
    if (modelId == nullptr) {
        return null_pointer(__func__, __LINE__, "modelId");
    }
    return guarded(
        [&] {
            engine e;
            const std::uint32_t status = e.call([&](tirm::pkg::host::engine_request& r) {
                r.load_model(card_address(model), size);
            });
            if (status == TIRM_SUCC) {
                *modelId = e.response().get_model_id();
            }
            return status;
        },
        k_engine_encode);
}

tirmrtStatus tirmrtEngineUnload(uint64_t modelId) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    return guarded(
        [&] {
            // The answer carries nothing to read beyond its status, so a temporary engine that
            // ends with this statement is enough.
            return engine().call(
                [&](tirm::pkg::host::engine_request& r) { r.unload_model(modelId); });
        },
        k_engine_encode);
}

const char* tirmrtEngineGetModelCompilerVersion(uint64_t modelId) {
    TIRM_RT_ADMIT_CALL_WITH(nullptr);
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        invalid_id(__func__, __LINE__, "model", modelId);
        return nullptr;
    }
    // Each thread has its own buffer, which the caller must not free. The next successful call on
    // the same thread overwrites it, so a text needed longer has to be copied.
    thread_local char text[k_version_buffer];
    return guarded(
        [&]() -> const char* {
            // The return type is spelled out because nullptr and text have different types, from
            // which the compiler could not deduce one.
            engine e;
            if (e.call([&](tirm::pkg::host::engine_request& r) { r.get_model_version(modelId); }) !=
                TIRM_SUCC) {
                return nullptr;
            }
            const std::string version = e.response().get_model_version();
            // Leaves room for the closing zero byte: a version of 300 characters is cut to 255,
            // one of 10 is copied whole.
            const std::size_t len = std::min(version.size(), k_version_buffer - 1);
            std::memcpy(text, version.data(), len);
            text[len] = '\0';
            return text;
        },
        nullptr);
}

// Asks about a model that is already loaded and leaves it loaded. *modelType is written on success
// alone.
tirmrtStatus tirmrtEngineGetModelTypeFromModelId(uint64_t modelId,
                                                 tirmrtEngineModelType* modelType) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (modelType == nullptr) {
        return null_pointer(__func__, __LINE__, "modelType");
    }
    return guarded(
        [&] {
            engine e;
            const std::uint32_t status =
                e.call([&](tirm::pkg::host::engine_request& r) { r.get_model_type(modelId); });
            if (status == TIRM_SUCC) {
                *modelType = e.response().get_model_type();
            }
            return status;
        },
        k_engine_encode);
}

tirmrtStatus tirmrtEngineGetUsageFromModelId(uint64_t modelId, uint64_t* sysSize,
                                             uint64_t* cmmSize) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (sysSize == nullptr) {
        return null_pointer(__func__, __LINE__, "sysSize");
    }
    if (cmmSize == nullptr) {
        return null_pointer(__func__, __LINE__, "cmmSize");
    }
    return guarded(
        [&] {
            engine e;
            const std::uint32_t status =
                e.call([&](tirm::pkg::host::engine_request& r) { r.get_memory_usage(modelId); });
            // Both sizes come from the same answer, so a failed request leaves both outputs
            // unchanged.
            if (status == TIRM_SUCC) {
                *sysSize = e.response().get_sys_size();
                *cmmSize = e.response().get_cmm_size();
            }
            return status;
        },
        k_engine_encode);
}

// Loads the whole model onto the card for this one question and unloads it again. The load's own
// status is not passed on: a missing file gives k_engine_load_failed here, but k_engine_invalid
// from tirmrtEngineLoadFromFile.
tirmrtStatus tirmrtEngineGetModelType(const char* modelPath, tirmrtEngineModelType* modelType) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelPath == nullptr) {
        return null_pointer(__func__, __LINE__, "modelPath");
    }
    if (modelType == nullptr) {
        return null_pointer(__func__, __LINE__, "modelType");
    }
    const char* const function = __func__;
    return guarded(
        [&] {
            return with_temporary(function, modelPath, file_load(modelPath), [&](std::uint64_t id) {
                return tirmrtEngineGetModelTypeFromModelId(id, modelType);
            });
        },
        k_engine_load_failed);
}

tirmrtStatus tirmrtEngineGetModelTypeFromMem(void* model, uint64_t size,
                                             tirmrtEngineModelType* modelType) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (const std::uint32_t status = check_image(__func__, __LINE__, model, size)) {
        return status;
    }
    if (modelType == nullptr) {
        // Overrides the default k_engine_nil, so that a null output gives the same status as a
        // null model.
        return null_pointer(__func__, __LINE__, "modelType", k_engine_invalid);
    }
    const char* const function = __func__;
    return guarded(
        [&] {
            // The null path selects the log line without a file name if the load fails.
            return with_temporary(function, nullptr, image_load(model, size),
                                  [&](std::uint64_t id) {
                                      return tirmrtEngineGetModelTypeFromModelId(id, modelType);
                                  });
        },
        k_engine_load_failed);
}

// Goes the way of tirmrtEngineGetModelType with the usage query in its place. The pointers are
// checked first, so a null output costs no load.
tirmrtStatus tirmrtEngineGetUsage(const char* modelPath, uint64_t* sysSize, uint64_t* cmmSize) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelPath == nullptr) {
        return null_pointer(__func__, __LINE__, "modelPath");
    }
    if (sysSize == nullptr) {
        return null_pointer(__func__, __LINE__, "sysSize");
    }
    if (cmmSize == nullptr) {
        return null_pointer(__func__, __LINE__, "cmmSize");
    }
    const char* const function = __func__;
    return guarded(
        [&] {
            return with_temporary(function, modelPath, file_load(modelPath), [&](std::uint64_t id) {
                return tirmrtEngineGetUsageFromModelId(id, sysSize, cmmSize);
            });
        },
        k_engine_load_failed);
}

// The image must stay in card memory until the call returns, since the temporary load reads it
// from there. The caller's image is not freed; the unload concerns the loaded model.
tirmrtStatus tirmrtEngineGetUsageFromMem(void* model, uint64_t size, uint64_t* sysSize,
                                         uint64_t* cmmSize) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (const std::uint32_t status = check_image(__func__, __LINE__, model, size)) {
        return status;
    }
    if (sysSize == nullptr) {
        return null_pointer(__func__, __LINE__, "sysSize", k_engine_invalid);
    }
    if (cmmSize == nullptr) {
        return null_pointer(__func__, __LINE__, "cmmSize", k_engine_invalid);
    }
    const char* const function = __func__;
    return guarded(
        [&] {
            return with_temporary(function, nullptr, image_load(model, size),
                                  [&](std::uint64_t id) {
                                      return tirmrtEngineGetUsageFromModelId(id, sysSize, cmmSize);
                                  });
        },
        k_engine_load_failed);
}
