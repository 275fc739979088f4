// tirm-smi: the status of every card, and maintenance commands on one.

#include <csignal>
#include <cstdio>

#include "command_line.h"
#include "smi.h"
#include "tirm/os/instance_lock.h"

int main(int argc, char** argv) {
    // One instance at a time; without a usable lock the tool runs unguarded.
    const tirm::os::instance_lock lock("tirm-smi");
    if (lock.result() == tirm::os::instance_lock::outcome::held_elsewhere) {
        std::printf("%s is already running\n", argc > 0 ? argv[0] : "tirm-smi");
        return 1;
    }
    std::signal(SIGINT, tirm::smi::on_sigint);
    return tirm::smi::run_command_line(argc, argv);
}
