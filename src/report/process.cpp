#include "report/process.hpp"

#include "report/lines.hpp"
#include "report/message_ids.hpp"

#include <cstring>

void report_standard_output_lost(int error)
{
    lines::fail(std::string("standard output: ") + (error != 0 ? std::strerror(error) : "write error"),
                event::failure);
}

void notice_internal_error(const std::string& what)
{
    lines::notice("Error: " + what, event::failure, lines::priority_error);
}
