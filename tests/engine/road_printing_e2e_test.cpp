// The whole road: an application prints a PDF to the peer's CUPS queue, the
// peer's loopback printer hands it to the peer's engine, it travels through
// the relay and comes out of the host's virtual printer; both ends follow the
// job to completed. The loopback printer's ports are fixed, so the test runs
// in a network namespace of its own.
#include "engine/RoadStations.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/TempFolder.h"

namespace kv::test {
namespace {

class NetnsRoad : public Road {
 protected:
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE(); }
};

TEST_F(NetnsRoad, APdfThroughThePeersQueueComesOutOfTheHostsPrinter) {
  start();
  peer().require("serve-ipp");
  exchangeCapability();
  auto queue = peer().require("install-queue " + room())["queue"].get<std::string>();
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto file = peer().folder() / "bericht.pdf";
  writePdf(file.string(), "Bericht", 4, 5 * mebibyte, 11);
  auto printed = cups().runTool({"/usr/bin/lp", "-d", queue, file.string()});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;

  std::string id;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto jobs = peer().overview()["jobs"];
        if (jobs.empty() || jobs[0]["report"]["phase"] != "queued") return false;
        id = jobs[0]["id"];
        return true;
      },
      60s, 100ms));
  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "completed"; }))
      << job(host(), id).dump();
  auto done = job(host(), id);
  EXPECT_EQ(done["report"]["phase"], "completed");
  EXPECT_EQ(done["report"]["transport"], "proxy");
  EXPECT_TRUE(done["report"].contains("nativeJobID"));
  EXPECT_FALSE(done.contains("ciphertext"));
  EXPECT_EQ(job(peer(), id)["report"], done["report"]) << "the peer holds the host's last report";
  ASSERT_TRUE(cups().waitForPrintedFiles(TwoStations::queueName, before + 1, 20s));
  EXPECT_EQ(pages(cups().printedFiles(TwoStations::queueName).back()), 4);
  // The peer's CUPS job ends with the host's report.
  EXPECT_TRUE(waitUntil(
      [&] {
        return cups()
            .runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue})
            .output.empty();
      },
      30s, 200ms));
}

TEST(RoadNamespace, RunsInsideNamespace) {
  ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsRoad.*");
}

}  // namespace
}  // namespace kv::test
