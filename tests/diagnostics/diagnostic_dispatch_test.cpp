// The program hands the process to the first diagnostic mode of the fixed
// order whose switch is present: the pairing self-test, then the single test
// page, then the transport probe, then the IPP probe. Each pair of switches
// runs only the earlier mode (here on input each mode refuses at once, before
// any service is asked).
#include <gtest/gtest.h>

#include "app/StationHome.h"
#include "records/VaultTestSupport.h"

namespace kv::test {
namespace {

TEST(DiagnosticDispatch, EachPairOfSwitchesRunsTheEarlierMode) {
  VaultHome home;
  auto environment = currentEnvironment(home.environmentOverrides());
  const std::string pairing = "PAIRING_TEST_FAILED Testdrucker fehlt.\n";
  const std::string testPage = "Einzeltest fehlgeschlagen: Ungültige Testkennung.\n";
  const std::string transportProbe = "STREAM_PROBE_FAILED Ungültiger Diagnoselauf.\n";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    std::string errors;
  };
  std::vector<Case> cases = {
      {"pairing before the single test page",
       {"--queue-test-page", "x", "--room", "y", "--pairing-host-test"},
       pairing,
       ""},
      {"pairing before the IPP probe",
       {"--create-probe-queue-only", "--pairing-host-test"},
       pairing,
       ""},
      {"pairing before the IPP probe's serve form",
       {"--serve-ipp-probe", "--pairing-peer-test", "--pairing-host-test"},
       pairing,
       ""},
      {"the single test page before the IPP probe",
       {"--serve-ipp-probe", "--authorize-test-job", "x", "--room", "y"},
       "",
       testPage},
      {"the single test page before the probe queue",
       {"--create-probe-queue-only", "--queue-test-page", "x"},
       "",
       testPage},
      {"pairing before the transport probe",
       {"--stream-probe-host", "--pairing-host-test"},
       pairing,
       ""},
      {"the single test page before the transport probe",
       {"--stream-probe-peer", "--queue-test-page", "x"},
       "",
       testPage},
      {"the transport probe before the IPP probe",
       {"--serve-ipp-probe", "--stream-probe-peer"},
       "",
       transportProbe},
      {"the transport probe before the probe queue",
       {"--create-probe-queue-only", "--stream-probe-host"},
       "",
       transportProbe},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kestrovanePath()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = runProgram(argv, environment, "", std::chrono::seconds(30));
    EXPECT_EQ(result.exitStatus, 1) << c.what;
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(result.errors, c.errors) << c.what;
  }
}

}  // namespace
}  // namespace kv::test
