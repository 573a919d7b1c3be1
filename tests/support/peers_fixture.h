// A test against both real peers: a namespace and a search word of its own,
// so tests sharing the peers never see each other's documents.
#pragma once

#include <gtest/gtest.h>

#include "commands/ingest.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro::testing {

class PeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    joplin_ = joplin_peer();
    ns_ = unique_name("peers");
    word_ = "zq" + derive_doc_id(ns_).substr(0, 10);
  }
  // The tool's environment, pointed at both peers.
  std::map<std::string, std::string> env() {
    auto e = base_env(home_.path().string());
    e["JOPLIN_URL"] = joplin_.url;
    e["JOPLIN_TOKEN"] = joplin_.token;
    e["SURREAL_URL"] = surreal_peer_url();
    e["SURREAL_NS"] = ns_;
    e["SURREAL_DB"] = ns_;
    return e;
  }

  JoplinPeer joplin_;
  std::string ns_, word_;
  TempDir home_, docs_;
};

}  // namespace tavro::testing
