#include "report/run_output.hpp"

#include "report/lines.hpp"
#include "switch/register_dump.hpp"

#include <cinttypes>

using lines::output;
using lines::output_line;
using lines::print;

void print_board_info(const KA720_Board& board)
{
    output("*****************************************************************\nka720 device info:\n");
    print("    switch8725 upstream port bdf: %s\n", board.switch_bdf.c_str());
    print("    gpu0  bdf: %s, bar0: %" PRIx64 ", minor_id: %s\n", board.gpu0_bdf.c_str(), board.gpu0_bar0,
          board.gpu0_minor.c_str());
    print("    gpu1  bdf: %s, bar0: %" PRIx64 ", minor_id: %s\n", board.gpu1_bdf.c_str(), board.gpu1_bar0,
          board.gpu1_minor.c_str());
    print("    port0 bdf: %s, bar2: %" PRIx64 "\n", board.port0_bdf.c_str(), board.port0_bar2);
    print("    port1 bdf: %s, bar2: %" PRIx64 "\n", board.port1_bdf.c_str(), board.port1_bar2);
    output("\n\n");
}

void print_register_dump(const std::vector<uint32_t>& values)
{
    for (std::size_t i = 0; i < std::size(nt::dump_layout) && i < values.size(); ++i) {
        const nt::DumpLine& line = nt::dump_layout[i];
        if (line.group != nullptr)
            print("\n%s: \n", line.group);
        print("read reg 0x%x: %x\n", line.offset, values[i]);
    }
}

void print_host_node_id(int id)
{
    print("Host Node ID: %d\n", id);
}

void print_link_topology(const std::vector<std::pair<TopologyRow, TopologyRow>>& boards)
{
    const char* const header = "\x1b[33m     Host0           Link Status           Host1\x1b[33m";
    const char* const rule = "\x1b[37m----------------------------------------------------\x1b[37m";
    const auto row = [](const TopologyRow& port) {
        print(port.link_up ? "\x1b[37m    [GPU %s]         \x1b[32m<--------->\x1b[32m         "
                             "\x1b[37m[GPU %s]    \x1b[37m\n"
                           : "\x1b[37m    [GPU %s]         \x1b[31m-----X-----\x1b[31m         "
                             "\x1b[37m[GPU %s]    \x1b[37m\n",
              port.label.c_str(), port.label.c_str());
    };
    output_line("\n");
    output_line(header);
    output_line(rule);
    for (const auto& [port0, port1] : boards) {
        row(port0);
        output("\n");
        row(port1);
        output_line(rule);
    }
    output("\n");
}
