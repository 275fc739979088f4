// Guards that the first-use check refuses: function-local statics with a
// dynamic initialiser, in a function and in a lambda.

#include <cstdlib>
#include <string>

namespace tirm::probe {

const std::string& home() {
    static const std::string text(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "");
    return text;
}

}  // namespace tirm::probe

__attribute__((visibility("default"))) int probe_function_local() {
    const auto in_lambda = [] {
        static const std::string path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
        return path.size();
    };
    return static_cast<int>(tirm::probe::home().size() + in_lambda());
}
