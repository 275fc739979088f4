#pragma once

// The cards' sandbox folders under the temporary folder, one per process and
// card, named "tirm-card<card>-<pid>-XXXXXX" (the last six characters are
// mkdtemp's), and the sweep of those whose process ended without stopping its
// cards.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tirm::sim::card_detail {

// The folder the sandboxes live in: the temporary folder (TMPDIR), /tmp when
// there is none.
std::string sandbox_root();

// The mkdtemp template of the sandbox of a card of process pid under root.
std::string sandbox_template(const std::string& root, std::uint32_t card, pid_t pid);

// Removes from root each folder named as a sandbox whose process is gone,
// owned by this user and not a link, with everything in it; a link inside is
// removed, never followed. Every other entry of root is left alone. One line
// for each folder removed; returns how many were.
std::size_t sweep_ended_sandboxes(const std::string& root);

}  // namespace tirm::sim::card_detail
