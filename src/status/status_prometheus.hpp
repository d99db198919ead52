#pragma once

#include "status/status_model.hpp"

#include <string>

// The status in Prometheus's text format, for node exporter's textfile
// collector: a value that could not be read is NaN where its series must
// stay, and no sample where it may be absent.
std::string status_prometheus(const StatusModel& model);
