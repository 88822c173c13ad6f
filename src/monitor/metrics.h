#pragma once
// The codec's status as Prometheus text (exposition format 0.0.4): what `GET /metrics` answers
// and what `tavoctl status --prometheus` prints for a textfile collector. Names carry the
// "tavo_" prefix and base units; every series has the instance_name label.
#include <string>

#include "monitor/fleet_snapshot.h"

namespace tavo::monitor {

// The content type of the text.
constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The text of one codec's status answer (the JSON of the status request). An answer that is
// not a status gives "tavo_up 0" alone, labelled with fallbackName.
std::string PrometheusText(const std::string& statusJson, const std::string& fallbackName = "");
std::string PrometheusText(const FleetSnapshot& snapshot);
// A codec that did not answer: only tavo_up 0.
std::string PrometheusDownText(const std::string& instanceName);

// A label value with backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(const std::string& value);

}  // namespace tavo::monitor
