// Collector datagrams from the fuzzer: the control message, the status record inside it and
// its JSON line take any bytes; a decoded record encodes back to the same field values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/status_record.h"
#include "platform/control_socket.h"
#include "tavoctl/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo;
    std::string why;
    if (const auto m = platform::DecodeControlMessage(data, size)) {
        const std::string line = ctl::RecordJsonLine(*m, &why);
        if (line.empty() == why.empty())
            abort();
    }
    const auto r = monitor::DecodeStatusRecord(data, size, &why);
    if (r) {
        const monitor::StatusRecordBytes again = monitor::EncodeStatusRecord(*r);
        const auto back = monitor::DecodeStatusRecord(again.data(), again.size(), nullptr);
        if (!back || back->status != r->status || back->processId != r->processId ||
            back->peers != r->peers)
            abort();
    }
    return 0;
}
