/*
 * Checks how backend names are parsed, how the default set is read from a fake environment, and
 * that a built backend reports the id it was asked for.
 */
#include "backends/registry.h"

#include <gtest/gtest.h>

#include <map>

#include "support/test_support.h"

namespace tavro {
namespace {

using testing::fake_env;
using B = BackendId;

TEST(Registry, ParseBackendNames) {
  EXPECT_EQ(BackendId::parse(" Vertex "), B::Vertex);
  // Case is ignored, and the trimming covers a no-break space as well as ASCII blanks.
  EXPECT_EQ(BackendId::parse("\u00a0SURREALDB\t"), B::Surreal);
  EXPECT_EQ(BackendId::parse("surreal"), B::Surreal);
  EXPECT_EQ(BackendId::parse("joplin"), B::Joplin);
  // Only outer blanks are dropped; one inside a name makes it unknown.
  EXPECT_FALSE(BackendId::parse("surreal db"));
  EXPECT_FALSE(BackendId::parse("  "));
  EXPECT_FALSE(BackendId::parse("j\u00f6plin"));
}

TEST(Registry, DefaultBackends) {
  struct Case {
    std::optional<std::string> value;
    std::vector<BackendId> ids;
  };
  const Case cases[] = {
      {std::nullopt, {B::Joplin, B::Surreal}},
      {"", {B::Joplin, B::Surreal}},
      {" vertex , SURREALDB ", {B::Vertex, B::Surreal}},
      {"joplin,joplin", {B::Joplin, B::Joplin}},
      {",,nope,,", {B::Joplin, B::Surreal}},
      {"vertex", {B::Vertex}},
      {"vertex\xff", {B::Joplin, B::Surreal}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    // An unset variable stays out of the map, which keeps it distinct from one set to "".
    if (c.value) vars["TAVRO_RAG_BACKENDS"] = *c.value;
    EXPECT_EQ(default_backends(fake_env(vars)), c.ids) << c.value.value_or("<unset>");
  }
}

TEST(Registry, BuildBackendGivesTheRequestedIdentity) {
  RagConfig cfg = RagConfig::from_env(fake_env({}));
  // Surreal is built here with the default null memory.
  for (BackendId id : {B::Joplin, B::Surreal, B::Vertex}) EXPECT_EQ(build_backend(id, cfg)->id(), id);
}

}  // namespace
}  // namespace tavro
