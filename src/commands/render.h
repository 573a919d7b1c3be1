// Writes finished reports: pretty JSON or tab-separated lines on standard
// output, then every warning as a line on standard error.
#pragma once

#include <string>

#include "commands/streams.h"
#include "records/records.h"

namespace tavro {

void render_search(const SearchReport& report, bool json, Streams& streams);
void render_ingest(const IngestReport& report, bool json, Streams& streams);

// The JSON texts of the reports (two-blank pretty layout, no final newline).
std::string search_json(const SearchReport& report);
std::string ingest_json(const IngestReport& report);

// The shortest text that reads back as `score`: plain between 1e-5 and 1e15
// (always with a digit after the point), exponent form otherwise, null when
// not finite.
std::string format_score(double score);

}  // namespace tavro
