// libcurl's words for a failed transfer, made steady: the kind of failure
// a description names, and its detail without what changes from one try to
// the next, so that the same failure always reads the same (and warns once).
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace tavro {

// The failure kind a description names ("Connection Failed", "Network
// Error", ...); `connected` tells a time-out waiting for an answer from one
// waiting for a connection.
std::string_view kind_name(CURLcode code, bool connected);

// libcurl says how long a failed connect took ("… port 1 after 0 ms: …") and
// when a time limit struck ("Operation timed out after 20001 milliseconds
// with 0 bytes received", "Connection timed out after 3001 milliseconds").
// The figure changes from one attempt to the next, so the same refusal or
// time-out would read as a new warning for every document of an ingest; the
// figure goes, and the sentence reads on without it ("Operation timed out
// with 0 bytes received").
void drop_elapsed_time(std::string& detail);

// Whether libcurl's text of a failure (its elapsed time dropped) is one of
// the three ways it words a TCP connection not made in time, by which of its
// timers noticed first: "Connection timed out", "Connection timeout", "Failed
// to connect to HOST port N: Timeout was reached". A busy machine decides
// which, so all three are reported as the first.
bool connect_timeout_text(std::string_view detail);

}  // namespace tavro
