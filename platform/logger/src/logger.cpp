#include "tirm/logger.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>

#include "safe_file_sink.h"

namespace tirm {
namespace {

// Every line of every file: time, process id, thread id, level, then the
// caller's message, which starts with the system's own "[tag][function][line]: ".
constexpr const char* k_layout = "[%Y-%m-%d %H:%M:%S.%e][%P][%t][%l]%v";

// The process-wide logger and the names whose files it writes. Built on first
// use and never destroyed, so lines logged during static initialisation or
// destruction of other objects still find it.
struct registry {
    std::mutex lock;
    std::set<std::string> names;
    std::vector<std::shared_ptr<logging::safe_file_sink>> sinks;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> files =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::logger shared{"tirm", files};

    registry() {
        shared.set_level(spdlog::level::info);
        shared.flush_on(spdlog::level::warn);
    }
};

registry& the_registry() {
    static registry* r = new registry();
    return *r;
}

}  // namespace

spdlog::logger* logger::get_instance(std::string name, std::uint64_t max_size,
                                     std::uint64_t max_files) {
    registry& r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.names.insert(name).second) {
        auto sink = logging::safe_file_sink::open(name, max_size, max_files);
        // Names that lead to one file (two other users' folders both give way
        // to this user's own) write each line into it once.
        if (sink && std::none_of(r.sinks.begin(), r.sinks.end(),
                                 [&](const auto& open) { return open->writes_same_file(*sink); })) {
            sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(k_layout));
            r.files->add_sink(sink);
            r.sinks.push_back(sink);
        }
    }
    return &r.shared;
}

spdlog::level::level_enum logger::get_level(std::int32_t level) {
    if (level <= spdlog::level::trace) {
        return spdlog::level::trace;
    }
    if (level >= spdlog::level::off) {
        return spdlog::level::off;
    }
    return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace tirm
