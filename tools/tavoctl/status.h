#pragma once
// tavoctl status: the status of a running codec, and (--watch) a collector that prints the
// status records codecs send.
#include <ostream>
#include <string>

#include "monitor/status_record.h"
#include "platform/control_socket.h"

namespace tavo::ctl {

// One status request to the codec of that window class name; prints its JSON answer, or with
// `prometheus` the same as Prometheus text.
int Status(const std::string& className, std::ostream& out, std::ostream& err,
           bool prometheus = false);

struct WatchOptions {
    bool replace = false;   // take the collector's name over from a live one
    long count = 0;         // end after this many records; 0: no limit
    double timeoutSec = 0;  // end after this long; 0: no limit
};

// The record of one collector message as a JSON line; empty with a reason in `why` when the
// message is not a status record.
std::string RecordJsonLine(const platform::ControlMessage& m, std::string* why);

// Listens as "TavoRemoteCollector" and prints each record as one JSON line. 0 when at least one
// record came, 1 otherwise (or when another collector listens), 2 on a bad option.
int StatusWatch(const WatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tavo::ctl
