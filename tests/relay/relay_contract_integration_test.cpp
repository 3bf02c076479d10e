// The relay contract walked by a signer that is not ours: relay_contract.py,
// built on python3-cryptography, over plain HTTP and over HTTPS.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/RelayProcess.h"

namespace kv::test {
namespace {

// Carries the outcome of one shell command from run to the tests, which compare status with an
// expected exit code and print output on a mismatch. A status of -1 means the command could not be
// started or did not end by exiting, so it equals neither 0 nor 1.
struct Run {
  int status;
  std::string output;
};

Run run(const std::string& command) {
  Run result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// KV_SOURCE_DIR is joined to its neighbours as a string literal, so the build has to define it as
// one. The arguments stand in single quotes and may not contain one. The claim period of 2 matches
// the relays started below; change them together.
std::string contract(const std::string& baseUrl, const std::string& caFile = "") {
  return "/usr/bin/python3 " KV_SOURCE_DIR "/tests/relay/relay_contract.py '" + baseUrl + "' '" +
         RelayProcess::testEnrollmentToken() + "' --claim-ttl 2" +
         (caFile.empty() ? "" : " --ca '" + caFile + "'");
}

TEST(RelayContract, EveryCallOverPlainHttp) {
  RelayProcess relay({"--claim-ttl", "2"});
  auto result = run(contract(relay.baseUrl()));
  EXPECT_EQ(result.status, 0) << result.output;
  // Checked besides the exit code, so a script that ends early with 0 still fails. "10 failed"
  // does not match, because ", 0" must come directly before " failed".
  EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
}

TEST(RelayContract, EveryCallOverHttps) {
  // A throw-away certificate for 127.0.0.1 in the test's own folder.
  RelayProcess probe;  // only for a private temporary folder
  // The relay under test takes these paths as start arguments, so the files must exist before it
  // starts.
  std::string cert = probe.folder() + "/cert.pem", key = probe.folder() + "/key.pem";
  auto made = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                  key + "' -out '" + cert +
                  "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
  ASSERT_EQ(made.status, 0) << made.output;

  RelayProcess relay({"--tls-cert", cert, "--tls-key", key, "--claim-ttl", "2"});
  ASSERT_EQ(relay.baseUrl().rfind("https://127.0.0.1:", 0), 0u) << relay.baseUrl();
  auto result = run(contract(relay.baseUrl(), cert));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;

  // Plain HTTP to the TLS port gets no reply.
  auto plain = run("/usr/bin/python3 -c \"import http.client,sys; c=http.client.HTTPConnection('127.0.0.1'," +
                   std::to_string(relay.port()) +
                   ",timeout=10); c.request('GET','/health'); print(c.getresponse().status)\"");
  // An uncaught Python exception exits with 1; the 10 s timeout turns silence into one too.
  EXPECT_NE(plain.status, 0) << plain.output;
  EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayContract, BadTlsFilesStopTheStart) {
  std::string command = RelayProcess::executable() +
                        " --listen 127.0.0.1:0 --tls-cert /nonexistent/cert.pem --tls-key /nonexistent/key.pem";
  auto result = run(command);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.output.find("RELAY_READY"), std::string::npos);
}

}  // namespace
}  // namespace kv::test
