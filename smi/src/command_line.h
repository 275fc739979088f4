#pragma once

namespace tirm::smi {

// Parses the command line and runs its command, or shows the status table when
// none ran; gives the exit status: 1 for a line the parser refuses (its
// message on standard error), else 0, whatever the cards answered.
int run_command_line(int argc, char** argv);

}  // namespace tirm::smi
