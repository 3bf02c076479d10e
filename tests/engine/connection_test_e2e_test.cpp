// The connection test between two stations: the peer's sealed request through
// the relay, the host's answer from its tick (the host pass), and every way the
// test ends (answered, no answer by the deadline, an answer that is not this
// test's or not valid). Deadlines and pauses are shortened through the nodes'
// switches.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "engine/EngineText.h"
#include "engine/StationChecks.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/TwoStations.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TwoStationsOptions quickTests(std::string deadline, bool printer = true) {
  return {.printer = printer,
          .peerArguments = {"--test-deadline", std::move(deadline), "--test-poll", "50"}};
}

class ConnectionTest : public ::testing::Test {
 protected:
  void begin(TwoStationsOptions options) {
    stations_ = std::make_unique<TwoStations>(std::move(options));
    room_ = stations_->room();
  }
  EngineStation& host() { return stations_->host(); }
  EngineStation& peer() { return stations_->peer(); }
  std::size_t seen(const std::string& line) { return count(stations_->relayLog(), line); }
  std::string testPath() const { return "/v2/rooms/" + room_ + "/connection-test"; }

  // Starts the peer's test and waits until its request is at the relay.
  int startTest() {
    auto before = seen("PUT " + testPath() + " 200");
    int task = peer().startTask("test-connection " + room_);
    EXPECT_TRUE(waitUntil([&] { return seen("PUT " + testPath() + " 200") > before; }, 20s))
        << stations_->relayLog();
    return task;
  }
  // One host tick; the text its pass left for the room ("" for a clean pass).
  std::string hostPass() {
    host().require("tick");
    auto errors = host().overview()["errors"];
    return errors.contains(room_) ? errors[room_].get<std::string>() : "";
  }
  std::size_t answersSent() { return seen("PUT " + testPath() + "/response 200"); }
  bool answersReach(std::size_t n) {
    return logged(stations_->relay(), "PUT " + testPath() + "/response 200", n) >= n;
  }
  // The request id of the host's kept answer, "" when it keeps none.
  std::string keptAnswer() {
    auto reply = host().require("test-reply " + room_)["reply"];
    return reply.is_null() ? "" : reply["requestID"].get<std::string>();
  }

  std::unique_ptr<TwoStations> stations_;
  std::string room_;
};

TEST_F(ConnectionTest, TheHostsAnswerTellsWhetherItsQueueExistsAndTheShareIsPaused) {
  begin(quickTests("20"));
  EXPECT_EQ(host().send("test-connection " + room_)["error"], EngineText::noActivePeerConnection)
      << "only a peer tests";

  int task = startTest();
  ASSERT_EQ(hostPass(), "");
  auto running = peer().awaitTask(task);
  ASSERT_EQ(running["ok"], true) << running;
  const auto& reply = running["answer"];
  EXPECT_EQ(reply["queuePresent"], true);
  EXPECT_EQ(reply["readOnly"], false);
  EXPECT_EQ(reply["printerReasons"], "none");
  std::regex twoUpperCaseUuids("([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}){2}");
  EXPECT_TRUE(std::regex_match(reply["nonce"].get<std::string>(), twoUpperCaseUuids))
      << reply["nonce"];
  EXPECT_TRUE(answersReach(1));

  // The relay offers an answered test no more: the next pass sends nothing.
  EXPECT_EQ(hostPass(), "");
  EXPECT_GE(logged(stations_->relay(), "GET " + testPath() + " 404"), 1u);
  EXPECT_EQ(answersSent(), 1u);

  // Paused: the pass still answers, and the answer says so.
  host().require("set-printing " + room_ + " false");
  task = startTest();
  ASSERT_EQ(hostPass(), "");
  auto paused = peer().awaitTask(task);
  ASSERT_EQ(paused["ok"], true) << paused;
  EXPECT_EQ(paused["answer"]["readOnly"], true);
  EXPECT_EQ(paused["answer"]["queuePresent"], true);

  // The shared queue is gone from CUPS: the answer comes before the pass fails
  // to publish the printer.
  stations_->cups().lpadmin({"-x", TwoStations::queueName});
  task = startTest();
  EXPECT_EQ(hostPass(), EngineText::printerPropertiesUnavailable);
  auto missing = peer().awaitTask(task);
  ASSERT_EQ(missing["ok"], true) << missing;
  EXPECT_EQ(missing["answer"]["queuePresent"], false);
  EXPECT_EQ(missing["answer"]["printerReasons"], "");
}

TEST_F(ConnectionTest, WithoutAnAnswerTheTestEndsAtItsDeadline) {
  begin(quickTests("1.5", false));
  host().stop();
  auto started = std::chrono::steady_clock::now();
  auto result = peer().send("test-connection " + room_);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result["error"], EngineText::otherAppNotAnswering);
  EXPECT_GE(took, 1500ms);
  EXPECT_GE(seen("GET " + testPath() + " 200"), 2u) << "it kept polling";
}

TEST_F(ConnectionTest, StaleRequestsAndOverLongNoncesGetNoAnswer) {
  begin(quickTests("1.5"));
  // The peer's clock runs 120 s behind: its request is too old for the host.
  peer().require("clock-offset -120");
  int task = startTest();
  ASSERT_EQ(hostPass(), "");
  EXPECT_EQ(keptAnswer(), "");
  EXPECT_EQ(peer().awaitTask(task)["error"], EngineText::otherAppNotAnswering);
  EXPECT_EQ(answersSent(), 0u);
  peer().require("clock-offset 0");

  struct Case {
    int nonce;
    int age;
    bool answered;
  } cases[] = {{201, 0, false}, {200, 0, true}, {72, 125, false}, {72, 115, true}};
  for (const auto& each : cases) {
    SCOPED_TRACE(std::to_string(each.nonce) + " characters, " + std::to_string(each.age) + " s");
    auto before = answersSent();
    std::string request =
        peer().require("put-test-request " + room_ + " " + std::to_string(each.nonce) + " " +
                       std::to_string(each.age))["requestID"];
    ASSERT_EQ(hostPass(), "") << "no answer is no failure";
    if (each.answered) {
      EXPECT_EQ(keptAnswer(), request);
      EXPECT_TRUE(answersReach(before + 1));
    } else {
      EXPECT_NE(keptAnswer(), request);
      EXPECT_EQ(answersSent(), before);
    }
  }
}

TEST_F(ConnectionTest, AnAnswerWhoseUploadFailedIsSentAgainByteForByte) {
  begin(quickTests("20"));
  stations_->relay().injectFault("PUT", "/connection-test/response", 500);
  int task = startTest();
  EXPECT_EQ(hostPass(), "Kestrovane: Testfehler. (500)") << "the failed upload ends the pass";
  auto kept = host().require("test-reply " + room_)["reply"];
  ASSERT_FALSE(kept.is_null()) << "kept before its upload";

  ASSERT_EQ(hostPass(), "");
  EXPECT_TRUE(answersReach(1));
  EXPECT_EQ(host().require("test-reply " + room_)["reply"], kept);
  auto atRelay = peer().require("read-test " + room_)["test"];
  EXPECT_EQ(atRelay["requestID"], kept["requestID"]);
  EXPECT_EQ(atRelay["answerDigest"], kept["answerDigest"]) << "the same sealed text";
  EXPECT_EQ(peer().awaitTask(task)["ok"], true);
}

TEST_F(ConnectionTest, AnAnswerToAnotherRequestIsNotAccepted) {
  begin(quickTests("1.5"));
  // An earlier request, answered; then the peer's own request never reaches
  // the relay's store, so every poll sees the earlier one with its answer.
  auto earlier = peer().require("put-test-request " + room_ + " 72")["requestID"];
  ASSERT_EQ(hostPass(), "");
  ASSERT_TRUE(answersReach(1));
  stations_->relay().injectReply("PUT", testPath(), 200, R"({"ok":true})");
  auto polls = seen("GET " + testPath() + " 200");
  auto result = peer().send("test-connection " + room_);
  EXPECT_EQ(result["error"], EngineText::otherAppNotAnswering);
  EXPECT_GE(seen("GET " + testPath() + " 200"), polls + 2) << "it kept polling";
  auto atRelay = peer().require("read-test " + room_)["test"];
  EXPECT_EQ(atRelay["requestID"], earlier);
  EXPECT_EQ(atRelay["answered"], true);
}

TEST_F(ConnectionTest, AnAnswerFromTooFarAwayInTimeIsInvalid) {
  begin(quickTests("20"));
  int task = startTest();
  // The host answers at its own time; the peer's clock is 200 s behind it.
  peer().require("clock-offset -200");
  ASSERT_EQ(hostPass(), "");
  EXPECT_EQ(peer().awaitTask(task)["error"], EngineText::invalidTestAnswer);
}

}  // namespace
}  // namespace kv::test
