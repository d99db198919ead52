#pragma once

#include "pci/board.hpp"
#include "tool/command_line.hpp"

#include <vector>

// The one-shot run: configures every board and serves the requested reports,
// the ping test, the node id and the topology, holding the configuration lock.
// Returns an exit status: done, link_down when the topology showed a down
// link, refused (nothing configured then). Failures along the way are reported as they
// happen and leave the rest of the run going. A stop signal during the
// configuration ends it after the step in progress, with one line saying
// what was left undone; the caller then ends by the signal.
int run_once(std::vector<KA720_Board>& boards, const Options& options, int host_node_id);
